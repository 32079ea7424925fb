#pragma once
// SIGINT and SIGTERM close the main window as its close button does, without
// a user to answer: a running measurement is stopped, unsaved data dropped.
#include <QObject>

class QSocketNotifier;

namespace vdui
{

class CValdorixApp;

class SignalClose : public QObject
{
    Q_OBJECT
  public:
    explicit SignalClose(CValdorixApp* app);
    ~SignalClose() override;
    // A signal came before the main window existed; the start-up then closes it at once.
    bool Requested() const { return m_requested; }

  private:
    void OnSignal();
    CValdorixApp* m_app;
    QSocketNotifier* m_notifier = nullptr;
    bool m_requested = false;
};

} // namespace vdui
