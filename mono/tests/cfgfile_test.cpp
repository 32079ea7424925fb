#include "cfgfile.h"
#include "scripted_host.h"

#include <gtest/gtest.h>

using mono::TCFGFile;

namespace
{

enum class Op { Float, Integer, String, Section };

struct CfgCase {
    const char* name;
    const char* text;
    Op op;
    const char* section;
    const char* key;
    bool ok;
    const char* value; // expected value as text (numbers compared as numbers)
    const char* error; // expected ErrorMessage after a failure
};

const CfgCase kCases[] = {
    {"float", "[Sim]\nA=1.5\n", Op::Float, "Sim", "A", true, "1.5", ""},
    {"float_blanks_comment", "[Sim]\nA= 2.25   ; turns\n", Op::Float, "Sim", "A", true, "2.25", ""},
    {"float_decimal_comma", "[Sim]\nA=0,5\n", Op::Float, "Sim", "A", true, "0.5", ""},
    {"float_two_commas", "[Sim]\nA=0,5,1\n", Op::Float, "Sim", "A", false, "", "A: float expected"},
    {"float_exponent", "[Sim]\nA=1.5e3\n", Op::Float, "Sim", "A", true, "1500", ""},
    {"float_trailing_text", "[Sim]\nA=12x\n", Op::Float, "Sim", "A", false, "", "A: float expected"},
    {"float_only_comment", "[Sim]\nA=   ; none\n", Op::Float, "Sim", "A", false, "", "A: float expected"},
    {"float_too_large", "[Sim]\nA=1e60\n", Op::Float, "Sim", "A", false, "", "A: float expected"},
    {"empty_file", "", Op::String, "Hardware", "Monochromator1", false, "", "[Hardware] not found"},
    {"header_on_last_line", "[X]\nA=1\n[Hardware]", Op::String, "Hardware", "Monochromator1", false, "",
     "[Hardware] empty or not existent"},
    {"blanks_inside_brackets", "[ Sim ]\nA=1\n", Op::Integer, "Sim", "A", false, "",
     "[Sim] empty or not existent"},
    {"blanks_and_case_around_header", "   [sIM]  \nA=1\n", Op::Integer, "Sim", "A", true, "1", ""},
    {"comment_behind_header", "[Sim] ; note\nA=1\n", Op::Integer, "Sim", "A", false, "",
     "[Sim] empty or not existent"},
    {"first_of_two_sections", "[Sim]\nB=1\n[Sim]\nA=2\n", Op::Integer, "Sim", "A", false, "",
     "[Sim], A not found"},
    {"first_of_two_keys", "[Sim]\nA=1\nA=2\n", Op::Integer, "Sim", "A", true, "1", ""},
    {"key_only_in_next_section", "[Simulation]\nUnit=\"nm\"\n[Other]\nMinPos=3\n", Op::Integer, "Simulation",
     "MinPos", false, "", "[Simulation], MinPos not found"},
    {"blank_before_equals", "[Sim]\nPort =3\n", Op::Integer, "Sim", "Port", false, "",
     "[Sim], Port not found"},
    {"indented_key", "[Sim]\n Port=3\n", Op::Integer, "Sim", "Port", false, "", "[Sim], Port not found"},
    {"lower_case_key", "[Sim]\nport=3\n", Op::Integer, "Sim", "Port", true, "3", ""},
    {"comment_line", "[Sim]\n;A=1\nA=2\n", Op::Integer, "Sim", "A", true, "2", ""},
    {"integer_with_point", "[Sim]\nA=400.0\n", Op::Integer, "Sim", "A", false, "", "A: integer expected"},
    {"integer_comment", "[Sim]\nA= -12 ; low\n", Op::Integer, "Sim", "A", true, "-12", ""},
    {"integer_empty", "[Sim]\nA=\n", Op::Integer, "Sim", "A", false, "", "A: integer expected"},
    {"string_comment", "[Sim]\nA=\"nm\" ; unit\n", Op::String, "Sim", "A", true, "nm", ""},
    {"string_no_closing_quote", "[Sim]\nA=\"abc def\n", Op::String, "Sim", "A", true, "abc def", ""},
    {"string_unquoted", "[Sim]\nA=nm\n", Op::String, "Sim", "A", false, "", "A: string expected"},
    {"string_nothing_behind_equals", "[Sim]\nA=\n", Op::String, "Sim", "A", false, "", "A: string expected"},
    {"string_single_quote", "[Sim]\nA=\"\n", Op::String, "Sim", "A", true, "", ""},
    {"string_case_kept", "[Sim]\nA=  \"MiXeD\"\n", Op::String, "Sim", "A", true, "MiXeD", ""},
    {"line_without_equals", "[Sim]\nA\n", Op::String, "Sim", "A", false, "", "A: string expected"},
    {"crlf_string", "[Sim]\r\nA=\"x\"\r\nB=3\r\n", Op::String, "Sim", "A", true, "x", ""},
    {"crlf_integer", "[Sim]\r\nA=\"x\"\r\nB=3\r\n", Op::Integer, "Sim", "B", true, "3", ""},
    {"section_on_last_line", "[X]\nA=1\n[Hardware]", Op::Section, "Hardware", "", true, "", ""},
    {"section_missing", "[X]\nA=1\n", Op::Section, "Hardware", "", false, "", ""},
};

class CfgFileTable : public ::testing::TestWithParam<CfgCase>
{
};

TEST_P(CfgFileTable, Reads)
{
    const CfgCase& c = GetParam();
    ConfigFolder folder;
    folder.write(c.text);
    TCFGFile cfg(folder.path());
    ASSERT_TRUE(cfg.Exists());
    bool ok = false;
    switch (c.op) {
    case Op::Float: {
        float v = 0;
        ok = cfg.ReadFloat(c.section, c.key, v);
        if (ok && c.ok) {
            EXPECT_FLOAT_EQ(v, std::stof(c.value));
        }
        break;
    }
    case Op::Integer: {
        int v = 0;
        ok = cfg.ReadInteger(c.section, c.key, v);
        if (ok && c.ok) {
            EXPECT_EQ(v, std::stoi(c.value));
        }
        break;
    }
    case Op::String: {
        std::string v;
        ok = cfg.ReadString(c.section, c.key, v);
        if (ok && c.ok) {
            EXPECT_EQ(v, c.value);
        }
        break;
    }
    case Op::Section:
        ok = cfg.SectionExists(c.section);
        break;
    }
    EXPECT_EQ(ok, c.ok);
    if (!c.ok && c.op != Op::Section) {
        EXPECT_EQ(cfg.ErrorMessage(), std::string("Configuration file: ") + c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CfgFileTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CfgFile, MissingFileFailsEveryRead)
{
    ConfigFolder folder;
    const std::string path = folder.path("absent.cfg");
    TCFGFile cfg(path);
    EXPECT_FALSE(cfg.Exists());
    std::string s;
    int i = 0;
    float f = 0;
    EXPECT_FALSE(cfg.ReadString("Hardware", "Monochromator1", s));
    EXPECT_FALSE(cfg.ReadInteger("Simulation", "MinPos", i));
    EXPECT_FALSE(cfg.ReadFloat("Simulation", "TurnIncrement", f));
    EXPECT_FALSE(cfg.SectionExists("Hardware"));
    EXPECT_EQ(cfg.ErrorMessage(), "Configuration file: \"" + path + "\" not found");
}

TEST(CfgFile, ReadsTheFileOnceAtCreation)
{
    ConfigFolder folder;
    folder.write("[Sim]\nA=1\n");
    TCFGFile cfg(folder.path());
    folder.write("[Sim]\nA=2\n");
    int v = 0;
    ASSERT_TRUE(cfg.ReadInteger("Sim", "A", v));
    EXPECT_EQ(v, 1);
}

} // namespace
