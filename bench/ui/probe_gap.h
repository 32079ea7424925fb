#pragma once
// The responsiveness probe of the program's benchmarks: the longest gap between the ticks of
// a 1 ms timer on the user-interface thread while its event loop runs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace vdbench
{

// The longest gap between ticks of a 1 ms timer over ms milliseconds of the event loop.
inline double LongestProbeGapMs(int ms)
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
    });
    probe.start(1);
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return static_cast<double>(longest) / 1e6;
}

} // namespace vdbench
