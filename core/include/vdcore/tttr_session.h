#pragma once
// A time-tagged run as the program's dialogs drive it: prepare the board's mode, open the
// file, write the header, start (with or without correlation on the fly), ask it to stop
// with a reason, look at what it publishes, end it. The dialogs write no field of the run
// themselves; every stop (the user's, a suspend, an error of the dialog) is a stop request.
#include <cstdint>
#include <string>

class CHistogram;

namespace vdcore
{

// What a run publishes while it runs and after it has ended.
struct TTTRSnapshot {
    bool active = false;    // started and not yet ended by End()
    bool finished = false;  // the reader has returned: the file is complete
    int state = 0;          // kTTTRState*
    int error = 0;          // kTTTRErr*
    int stopReason = 0;
    std::uint64_t records = 0;        // read from the board
    std::uint64_t recordsWritten = 0; // whole records in the file
    int elapsedMs = 0;
    int syncRate = 0;
    int inputRates[2] = {0, 0};
    int flags = 0;
    int corrOverruns = 0;
};

class TTTRSession
{
  public:
    explicit TTTRSession(CHistogram& h) : m_h(h) {}
    ~TTTRSession();
    TTTRSession(const TTTRSession&) = delete;
    TTTRSession& operator=(const TTTRSession&) = delete;

    // Sets the board to T2 (2) or T3 (3); the library's result.
    int Prepare(int mode);
    // Opens (creates or truncates) the run's file; false with the reason in `error`.
    bool OpenFile(const std::string& path, std::string& error);
    // Writes the header into the open file; false when it could not (the file is closed).
    bool WriteHeader();
    // Starts the reader and the writer for `tacqMs`; false when the run could not start.
    bool Start(int tacqMs, bool correlateOnTheFly);
    // Turns a running run into a stopping one with the reason (1 user, -7 power down...).
    bool RequestStop(int stopReason);
    TTTRSnapshot Snapshot() const;
    // The trigger output as configured for a running (1) or stopped (0) board.
    int SetTriggerOutput(int running);
    // True while started and not ended.
    bool Active() const;
    // The reader has finished (by time, stop or error) and the writer has emptied the ring:
    // End() will not wait long.
    bool Finished() const;
    // Waits for the run's threads and closes the file if it is still open. Call it from
    // a thread that can wait (the threads end soon after Finished()).
    void End();

  private:
    CHistogram& m_h;
};

} // namespace vdcore
