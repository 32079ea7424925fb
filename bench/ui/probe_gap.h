#pragma once
// The responsiveness probe of the program's benchmarks: the longest gap between the ticks of
// a 1 ms timer on the user-interface thread while its event loop runs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace vdbench
{

// Runs the event loop with a 1 ms probe timer until done() holds or limitMs passed, calling
// onTick() at every tick; the longest gap between ticks in nanoseconds.
template <class Done, class OnTick> qint64 LongestProbeGapNs(Done done, int limitMs, OnTick onTick)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        onTick();
    });
    probe.start(1);
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return longest;
}

// The longest gap between ticks of a 1 ms timer over ms milliseconds of the event loop.
inline double LongestProbeGapMs(int ms)
{
    return static_cast<double>(LongestProbeGapNs([] { return false; }, ms, [] {})) / 1e6;
}

} // namespace vdbench
