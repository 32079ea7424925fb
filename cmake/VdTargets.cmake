# vd_add_test(<name> LABEL <label[;label...]> SOURCES <files...> LIBS <targets...> [QT])
# One GoogleTest binary per component, registered with CTest under its label(s);
# the label "threads" also runs it in the ThreadSanitizer pass.
# QT tests link the offscreen Qt test main instead of gtest_main.
function(vd_add_test name)
  # LABEL takes several values: a quoted "core;threads" arrives here as two arguments.
  cmake_parse_arguments(T "QT" "TIMEOUT" "LABEL;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} vd_qt_test_main GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # Named mutexes live in a folder per test program, so that programs run side
  # by side by ctest -j do not find each other's boards busy.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/locks/${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;XDG_RUNTIME_DIR=${CMAKE_CURRENT_BINARY_DIR}/locks/${name}")
endfunction()

# vd_add_bench(<name> SOURCES <files...> LIBS <targets...>)
function(vd_add_bench name)
  if(NOT VD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# vd_add_fuzz(<name> SOURCES <files...> LIBS <targets...>)
# Fuzz targets build only with clang and VD_FUZZ=ON.
function(vd_add_fuzz name)
  if(NOT VD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_all ${name})
endfunction()
