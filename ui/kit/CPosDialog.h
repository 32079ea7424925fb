#pragma once
// Base of the program's tool windows and time-tagged dialogs: a dialog that
// reopens where the user last left it, its position kept in a settings section
// of its own, with range-checked access to further values.
#include "InitOnShow.h"
#include "PosStore.h"

#include <QDialog>

namespace vdui
{

// What every window memory offers: its section and range-checked access to
// further values, in its own section or (a non-null section) another one.
class PosProfile
{
  public:
    const QString& Section() const { return m_pos.section; }

    int GetProfileIntRange(const char* section, const char* name, int minimum, int maximum, int def) const
    {
        return m_pos.GetProfileIntRange(section, name, minimum, maximum, def);
    }
    bool WriteProfileInt(const char* section, const char* name, int value) const
    {
        return m_pos.WriteProfileInt(section, name, value);
    }
    float GetProfileFloatRange(const char* section, const char* name, float minimum, float maximum,
                               float def) const
    {
        return m_pos.GetProfileFloatRange(section, name, minimum, maximum, def);
    }
    bool WriteProfileFloat(const char* section, const char* name, float value) const
    {
        return m_pos.WriteProfileFloat(section, name, value);
    }

  protected:
    PosStore m_pos;
};

class CPosDialog : public QDialog, public PosProfile
{
    Q_OBJECT
  public:
    // Modeless tool window; the derived class builds its controls.
    CPosDialog(const QString& section, QWidget* owner);
    // Modal dialog with a template number.
    CPosDialog(const QString& section, int templateId, QWidget* parent);
    ~CPosDialog() override;

    int TemplateId() const { return m_templateId; }

    // Restores the stored position (each time the window opens).
    virtual bool OnInitDialog();
    // Derived classes call this when they close.
    void SavePosition();

    ScreenSize VirtualScreen() const { return m_screen; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    ScreenSize m_screen;
    int m_templateId = 0;
    InitOnShow m_init;
};

// The same memory for any window; nothing in the program creates one, but a
// window that is not a dialog can use it.
class CWndPosHelper : public PosProfile
{
  public:
    CWndPosHelper() = default;
    void Attach(const QString& section, QWidget* window)
    {
        m_pos.section = section;
        m_window = window;
    }
    void RestorePosition()
    {
        m_screen = VirtualScreenSize();
        m_pos.Restore(m_window, m_screen);
    }
    void SavePosition() const { m_pos.Save(m_window); }
    QWidget* Window() const { return m_window; }

  private:
    ScreenSize m_screen;
    QWidget* m_window = nullptr;
};

} // namespace vdui
