#pragma once
// The grating monochromators on the "ok" dialect: a move is one command that
// the device answers when it has arrived; the wavelength is read back after.
#include "stpmonobase.h"

#include <string>

class QRadioButton;
class QPushButton;

namespace mono
{

class GratingUnit;

class TSP275 : public TStpMonoBase
{
    Q_OBJECT
  public:
    explicit TSP275(QWidget* parent = nullptr);
    ~TSP275() override;

    bool Initialize() override;
    int ReadConfig(const QString& path) override;
    int GetName(std::string& buffer) override;
    int GetStatusString(std::string& buffer) override;
    int GotoPosition(float target) override;
    void GotoManual(float value) override;
    float CurrentPosition() override;
    bool TabsChanging() override;
    void TabsChange() override;

    // Handlers.
    void Button3Click();
    void RadioButtonClick() {}
    void InitButtonClick();

    // The command text of a move to this wavelength.
    virtual std::string MoveText(float wavelength) const;
    bool moving() const { return moving_; }
    int moveTimeOut() const { return moveTimeOut_; }
    GratingUnit& unit() const { return unit_; }

  protected:
    struct Variant {
        const char* name;     // device name and section
        int gratings;         // radio buttons on the Gratings page
        bool rangePerGrating; // MinWl<n>/MaxWl<n> instead of one MinWl/MaxWl
    };
    TSP275(const Variant& v, GratingUnit& unit, QWidget* parent);

    enum class MoveResult { Arrived, NoOk, NoReadBack };
    bool WaitOk();
    bool ReadWavelength();
    MoveResult Move(float wavelength);
    void notResponding();
    // The manual move, synchronous on these devices: GotoPosition's result.
    int manualMove(float value);

  private:
    void build();
    Variant variant_;
    GratingUnit& unit_;
    QWidget* gratings_ = nullptr;
    QRadioButton* UG_[3] = {};
    QPushButton* Button3_ = nullptr;
    std::string port_;
    int timeOut_ = 0;
    int moveTimeOut_ = 60000;
    float minWl_[3] = {}, maxWl_[3] = {};
    bool moving_ = false;
    float pendingTarget_ = 0;
    bool targetPending_ = false;
    MoveResult lastMove_ = MoveResult::Arrived;
};

class TSP2155 : public TSP275
{
    Q_OBJECT
  public:
    explicit TSP2155(QWidget* parent = nullptr);
    std::string MoveText(float wavelength) const override;
};

} // namespace mono
