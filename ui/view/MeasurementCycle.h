#pragma once
// The view's measurement cycle. A tick of a view timer does not call the device in one
// go: it builds a queue of steps (read the flags; is the sweep or integration over; stop;
// fetch the curves; clear; start; redraw; warnings), each holding at most one device call
// that may wait, and runs them one per event, so that timers and paints already due run
// between them. A step may add the steps that follow from its result or end the queue.
// While a queue runs, a new tick is held (ticks coalesce); a command that calls the
// device first runs the remaining steps in order.
#include <deque>
#include <functional>

namespace vdui
{

class CValdorixView;

class MeasurementCycle
{
  public:
    explicit MeasurementCycle(CValdorixView& view) : m_v(view) {}

    void OnTimer(int id);
    bool Busy() const { return m_busy; }
    // Runs what remains of a tick now, in order.
    void FinishPendingTick();

  private:
    void Then(std::function<void()> step) { m_steps.push_back(std::move(step)); }
    void EndTick() { m_steps.clear(); }
    void RunSteps();
    void RunOneStep();
    void BuildTick0();
    void BuildTick1();
    void TickEnd();
    // A TRES tick (ViewTres.cpp): the stepping or the measuring phase.
    void BuildTresTick();
    bool StoppedBetweenSteps();
    void TickWarnings();
    // The system-error flag, handled once whichever timer sees it.
    void OnSystemError();

    CValdorixView& m_v;
    std::deque<std::function<void()>> m_steps;
    bool m_busy = false;
    bool m_waiting[2] = {false, false};
    int m_flags = 0;
};

} // namespace vdui
