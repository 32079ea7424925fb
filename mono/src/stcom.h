#pragma once
// The monochromators behind the serial stepper controller: the ST-9055 with
// its grating turret and the ST-9030 via QM250. Both move in whole motor
// steps, commanding the controller and polling its position.
#include "stpmonobase.h"

#include <span>
#include <string>

class QPushButton;
class QRadioButton;

namespace mono
{

class StepperUnit;
class TCFGFile;

// What both controller forms share: checked commands, the controller's stop,
// the search run of the initialization and one piece of a move.
class TComStepperForm : public TStpMonoBase
{
    Q_OBJECT
  public:
    explicit TComStepperForm(QWidget* parent = nullptr);
    ~TComStepperForm() override;

    int StopScan() override;
    // The class of the reply goes to reply when given.
    bool SendChecked(const std::string& command, int* reply = nullptr);
    void InitButtonClick();
    int timeOut() const { return timeOut_; }

  protected:
    // The port and unit keys both forms read first; false after the warning.
    bool readPortAndUnit(TCFGFile& cfg, const std::string& section);
    // The wavelength limits both forms read after the geometry; false after the warning.
    bool readLimits(TCFGFile& cfg, const std::string& section);
    // The start of an initialization: opens the port, sends the opening commands
    // (the fifth, "T*", as the configured T) and runs the first search to its
    // end. False when it ended the initialization (failure or user stop).
    bool beginInitialization(std::span<const char* const> opening);
    // Sends the configured V and T; false after a failure end.
    bool sendSpeeds();
    // The end of a successful initialization: shows the position and resets the scan fields.
    bool initializedAt(float position);
    // Ends an initialization: pending text, box, lamp off, caption.
    bool failureEnd(const QString& text, const QString& caption = QStringLiteral("Initialize"));
    // Ends an initialization that the user stopped: not initialized, no box.
    bool stoppedEnd();
    // Sends "L" until the controller reports the end of a run; false after a failure end.
    bool searchRun(const QString& caption);
    // Sends "A" and waits for the controller to answer.
    void stopController();
    // Reads and drops replies while they come (bounded by the time-out); true when
    // one of them was an end switch.
    bool dropReplies();
    // One piece of a move to the target step; >0 still moving.
    int stepTowards(int target);
    virtual float StepsToValue(int steps) = 0;

    StepperUnit& unit_;
    std::string port_;
    int timeOut_ = 0;
    int V_ = 0, T_ = 0;
    bool userStopped_ = false;

  private:
    // Pieces without a fresh position before a move may give up (and then only
    // after the time-out).
    static constexpr int kStallPieces = 3;
    struct MoveProgress {
        bool active = false;
        int target = 0;
        // When the position last changed (or the move began).
        std::int64_t since = 0;
        bool havePosition = false;
        int lastPosition = 0;
        int stalls = 0;
        // A motion command went out for this move.
        bool commanded = false;
    };
    int movePiece();
    // Ends the move: the text as pending text, not initialized; -4.
    int moveFault(const char* text);
    static bool isEndSwitch(int reply) { return reply == 3 || reply == 4; }
    MoveProgress move_;
};

struct GratingRecord {
    bool present = false;
    int Pitch = 0, Blaze = 0, MinEffWave = 0, MaxEffWave = 0, ZeroPos = 0, Location = 0;
    float PhaseErr = 0;
    int FromStep = 0, ToStep = 0;
};

class TST9055 : public TComStepperForm
{
    Q_OBJECT
  public:
    explicit TST9055(QWidget* parent = nullptr);

    bool Initialize() override;
    int ReadConfig(const QString& path) override;
    int GetName(std::string& buffer) override;
    int GetStatusString(std::string& buffer) override;
    int GotoPosition(float target) override;
    bool TabsChanging() override;
    void TabsChange() override;

    float StepsToWavelength(int steps);
    int WavelengthToSteps(float wavelength, int& steps);

    // Handlers.
    void RadioButtonClick();
    void SeekButtonClick();

    int gratingChoice() const { return choice_; }
    void setGratingChoice(int c) { choice_ = c; }
    GratingRecord& grating(int n) { return gratings_[n - 1]; }
    void setGeometry(float turnIncrement, int stepsPerTurn, float inAngle, float outAngle);

  protected:
    float StepsToValue(int steps) override { return StepsToWavelength(steps); }

  private:
    bool waitClassified();
    QWidget* page3_ = nullptr;
    QRadioButton *RBGrA_ = nullptr, *UG_[3] = {};
    QPushButton* SeekButton_ = nullptr;
    float inAngle_ = 0, outAngle_ = 0;
    int choice_ = 0;
    GratingRecord gratings_[3];
};

class TST9030COM : public TComStepperForm
{
    Q_OBJECT
  public:
    explicit TST9030COM(QWidget* parent = nullptr);

    bool Initialize() override;
    int ReadConfig(const QString& path) override;
    int GetName(std::string& buffer) override;
    int GetStatusString(std::string& buffer) override;
    int GotoPosition(float target) override;
    void TabsChange() override;

    float StepsToPosition(int steps);
    int PositionToSteps(float position, int& steps);
    void setGeometry(float turnIncrement, int stepsPerTurn, int minPos);

  protected:
    float StepsToValue(int steps) override { return StepsToPosition(steps); }

  private:
    int minPos_ = 0;
};

} // namespace mono
