#pragma once
// The device form shell: the window the host shows and the object behind the
// module's exports. Its virtual operations form the device interface.
#include <QString>
#include <QWidget>
#include <string>

class QLabel;
class QPushButton;
class QTabBar;

namespace mono
{

class TEditor;

class TScanMode : public QWidget
{
    Q_OBJECT
  public:
    explicit TScanMode(QWidget* parent = nullptr);
    ~TScanMode() override;

    static constexpr int kWidth = 300;
    static constexpr int kTabHeight = 26;
    static constexpr int kPageHeight = 210;

    // Device interface.
    virtual int LoadConfiguration();
    virtual bool Initialize() = 0;
    virtual int ReadConfig(const QString& path) = 0;
    virtual void SetTestMode(int mode);
    virtual bool IsTestMode() const { return testMode_; }
    virtual int NextPos(int& curve, float& position, float& param2, float& param3) = 0;
    virtual int StopScan();
    virtual int GetName(std::string& buffer) = 0;
    virtual int GetStatusString(std::string& buffer);
    virtual int GetVersionText(std::string& buffer) = 0;
    virtual int GetParameterNumber() = 0;
    virtual int GetUnitLabel(int index, std::string& unit, std::string& label) = 0;
    virtual int GetStartStepStop(int index, float& start, float& step, float& stop) = 0;
    virtual int GetCurveNumber(int& count) = 0;

    void SetInitialized(bool value);
    bool initialized() const { return initialized_; }
    void SetCfgFound(bool value);
    bool cfgFound() const { return cfgFound_; }
    int SetConfigurationName(const QString& name);
    QString configurationPath() const { return configPath_; }
    int ShowDlg(int left, int top);
    int HideDlg();
    int Rewind();
    void SetHelpFileName(const QString& name);
    bool winHelpMode() const { return winHelp_; }
    QString htmlHelpFile() const { return htmlHelp_; }
    void setMaxCurves(int n) { maxCurves_ = n; }
    int maxCurves() const { return maxCurves_; }
    int curveCounter() const { return curveCounter_; }
    bool stepping() const { return stepping_; }
    QString pendingText() const { return pending_; }
    QString namePrefix() const { return namePrefix_; }

    // Help routing: command 1 a context number, 258 a topic name. True when handled.
    bool ApplicationEventsHelp(int command, const QString& topic, int context);

    // Lets window messages through unless a stop was requested.
    static void PumpMessages();
    static void ClearStopRequest();
    static void RequestStop() { stopRequest_ = true; }
    static bool stopRequested() { return stopRequest_; }
    static int pumpDepth() { return pumpDepth_; }

    // Handlers.
    void InitButtonClick();
    void BrowseButtonClick();
    void EditButtonClick();
    virtual bool TabsChanging() { return initialized_; }
    virtual void TabsChange();
    TEditor* editor() const { return editor_; }

  protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void selectTab(int index);
    void layoutSettingsPage();
    QWidget* page(int i) const { return pages_[i]; }
    void setDeviceTabText(int i, const QString& text);

    bool initialized_ = false;
    bool cfgFound_ = false;
    bool testMode_ = false;
    bool stepping_ = false;
    int curveCounter_ = 0;
    int maxCurves_ = 0;
    int helpContext_ = 0;
    QString pending_;
    QString namePrefix_;
    QString configPath_;
    QString browseFolder_;
    QString htmlHelp_;
    QString appHelp_;
    bool winHelp_ = true;

    TEditor* editor_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QWidget* pages_[3] = {};
    QPushButton* initButton_ = nullptr;
    QPushButton* editButton_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QLabel* initStatus_ = nullptr;
    QLabel* notFoundPanel_ = nullptr;
    int currentTab_ = 2;
    // True while the program itself turns the page: forms that stop a move when
    // the user turns it leave the move alone then.
    bool quietTabChange_ = false;

  private:
    static bool stopRequest_;
    static int pumpDepth_;
};

} // namespace mono
