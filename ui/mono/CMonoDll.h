#pragma once
// The binding of the monochromator module: libmono.so is loaded by absolute path
// from the program's folder (never through the library search path) and its
// exports are bound by name. A module that is absent leaves the program unbound
// and silent; a wrong version or a missing export says so once.
#include "MonoTable.h"

#include <QString>

#include <memory>

namespace vdui
{

class CMonoDll
{
  public:
    // Loads and binds the module at path; a path that is not absolute loads nothing.
    explicit CMonoDll(const QString& path);
    ~CMonoDll();
    CMonoDll(const CMonoDll&) = delete;
    CMonoDll& operator=(const CMonoDll&) = delete;

    // libmono.so beside the running program.
    static QString DefaultPath();

    bool Bound() const { return m_bound; }
    bool Loaded() const { return m_module != nullptr; }
    // The bound functions (kMonoNotLoaded answers when unbound). Each copy keeps the
    // module loaded while it lives, so no call on the stack outlives its code.
    const MonoTable& Table() const { return m_table; }

    // If bound, StopScan; then the module is let go (its code stays mapped until
    // the last table copy is gone).
    void Unload();

  private:
    void Bind();

    std::shared_ptr<void> m_module;
    MonoTable m_table;
    bool m_bound = false;
};

} // namespace vdui
