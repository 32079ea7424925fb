#pragma once
// A writable page followed by an unmapped one, for output areas that run
// into memory the caller may not write.
#include <cstddef>
#include <sys/mman.h>
#include <unistd.h>

class GuardPage
{
  public:
    GuardPage()
    {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = static_cast<char*>(p);
        munmap(base_ + page_, page_);
    }
    ~GuardPage() { munmap(base_, page_); }
    GuardPage(const GuardPage&) = delete;
    GuardPage& operator=(const GuardPage&) = delete;
    // An area of `size` bytes that ends where the mapping ends.
    char* tail(std::size_t size) { return base_ + page_ - size; }

  private:
    std::size_t page_ = 0;
    char* base_ = nullptr;
};
