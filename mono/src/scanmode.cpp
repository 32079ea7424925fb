/*
 * Keeps the device window's three pages, its configuration file and the run state that a derived
 * device form builds on. Setting a name, browsing and editing all end in LoadConfiguration, which
 * checks the file, hands it to the derived ReadConfig and adjusts the settings page. The Init
 * button calls the derived Initialize, and by default only its success lets the user leave that
 * page. PumpMessages lets events through until a stop is requested; the stop flag and pump depth
 * are static, so all forms share them.
 */
#include "scanmode.h"

#include "editor.h"
#include "services.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>

namespace mono
{

bool TScanMode::stopRequest_ = false;
int TScanMode::pumpDepth_ = 0;

// A top-level tool window of its own: title and close button only, fixed size.
TScanMode::TScanMode(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    editor_ = new TEditor(this);
    editor_->setWindowModality(Qt::ApplicationModal);

    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("Tabs"));
    tabs_->addTab(QStringLiteral("Manual"));
    tabs_->addTab(QStringLiteral("Scan"));
    tabs_->addTab(QStringLiteral("Init"));
    tabs_->setGeometry(0, 0, kWidth, kTabHeight);
    static const char* const names[3] = {"Manual", "Scan", "Settings"};
    for (int i = 0; i < 3; ++i) {
        pages_[i] = new QWidget(this);
        pages_[i]->setObjectName(QString::fromLatin1(names[i]));
        pages_[i]->setGeometry(0, kTabHeight, kWidth, kPageHeight);
    }
    QWidget* settings = pages_[2];
    initButton_ = new QPushButton(QStringLiteral("Init"), settings);
    initButton_->setObjectName(QStringLiteral("InitButton"));
    editButton_ = new QPushButton(QStringLiteral("Edit"), settings);
    editButton_->setObjectName(QStringLiteral("EditButton"));
    browseButton_ = new QPushButton(QStringLiteral("Browse"), settings);
    browseButton_->setObjectName(QStringLiteral("BrowseButton"));
    initStatus_ = new QLabel(settings);
    initStatus_->setObjectName(QStringLiteral("InitStatus"));
    initStatus_->setAlignment(Qt::AlignCenter);
    initStatus_->setFrameShape(QFrame::Panel);
    notFoundPanel_ = new QLabel(QStringLiteral("CFG file not found!"), settings);
    notFoundPanel_->setObjectName(QStringLiteral("NotFoundPanel"));
    notFoundPanel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    notFoundPanel_->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    notFoundPanel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(initButton_, &QPushButton::clicked, this, [this] { InitButtonClick(); });
    connect(editButton_, &QPushButton::clicked, this, [this] { EditButtonClick(); });
    connect(browseButton_, &QPushButton::clicked, this, [this] { BrowseButtonClick(); });
    // The tab bar has already moved when this runs. currentTab_ still holds the last accepted
    // page, so a refusal puts the bar back to it with signals blocked, and no page is switched.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (index == currentTab_) return;
        if (!TabsChanging()) {
            const QSignalBlocker block(tabs_);
            tabs_->setCurrentIndex(currentTab_);
            return;
        }
        currentTab_ = index;
        TabsChange();
    });

    // These calls touch the widgets made above, so they must follow them. Virtual calls made
    // during construction reach this class's own versions, not those of a derived form.
    SetCfgFound(false);
    SetTestMode(0);
    selectTab(2);
    browseFolder_ = services::programFolder();
    // The old application help file until the host names its own.
    appHelp_ = QStringLiteral("VALDORIX.HLP");
    winHelp_ = true;
    setFixedSize(kWidth, kTabHeight + kPageHeight);
}

TScanMode::~TScanMode() = default;

void TScanMode::setDeviceTabText(int i, const QString& text)
{
    tabs_->setTabText(i, text);
}

// Turns the page without asking TabsChanging, so the program can go back to the settings page in
// any state. The quiet flag is saved and restored rather than cleared, so a nested call leaves it
// set for the outer one.
void TScanMode::selectTab(int index)
{
    {
        const QSignalBlocker block(tabs_);
        tabs_->setCurrentIndex(index);
    }
    currentTab_ = index;
    const bool wasQuiet = quietTabChange_;
    quietTabChange_ = true;
    TabsChange();
    quietTabChange_ = wasQuiet;
}

void TScanMode::TabsChange()
{
    const int index = tabs_->currentIndex();
    if (index < 0 || index > 2) return;
    for (int i = 0; i < 3; ++i)
        pages_[i]->setVisible(i == index);
}

void TScanMode::SetInitialized(bool value)
{
    initialized_ = value;
    if (value) {
        initStatus_->setText(QStringLiteral("Initialization OK"));
    } else {
        // Without initialization TabsChanging refuses by default, so the user is brought to the
        // page that holds the Init button.
        selectTab(2);
        initStatus_->setText(QStringLiteral("Not initialized"));
    }
}

void TScanMode::SetCfgFound(bool value)
{
    cfgFound_ = value;
    if (!value) selectTab(2);
    notFoundPanel_->setVisible(!value);
}

int TScanMode::SetConfigurationName(const QString& name)
{
    // Plain concatenation works because programFolder ends in a slash unless it is empty.
    configPath_ = services::programFolder() + name;
    browseFolder_ = services::programFolder();
    return LoadConfiguration();
}

int TScanMode::LoadConfiguration()
{
    const bool exists = QFileInfo(configPath_).isFile();
    SetCfgFound(exists);
    // A missing file gives -8 without calling ReadConfig. Any other result keeps Edit enabled, so
    // a file that was found but not accepted can still be opened and changed.
    const int r = exists ? ReadConfig(configPath_) : -8;
    editButton_->setEnabled(r != -8);
    return r;
}

void TScanMode::SetTestMode(int mode)
{
    testMode_ = mode > 0;
    layoutSettingsPage();
}

// With a page height of 210, test mode uses three bands of 70 and puts the buttons at y = 21, 91
// and 161. Otherwise two bands of 105 put Init at 38, and the status label takes the place of the
// hidden Edit button, from y = 143 down to the page's lower edge.
void TScanMode::layoutSettingsPage()
{
    const int w = kWidth, h = kPageHeight;
    const int bw = 110, bh = 28;
    auto centre = [&](QPushButton* b, int top, int height) {
        b->setGeometry((w - bw) / 2, top + (height - bh) / 2, bw, bh);
    };
    editButton_->setVisible(testMode_);
    browseButton_->setVisible(testMode_);
    initStatus_->setVisible(!testMode_);
    if (testMode_) {
        centre(initButton_, 0, h / 3);
        centre(editButton_, h / 3, h / 3);
        centre(browseButton_, 2 * h / 3, h - 2 * h / 3);
    } else {
        centre(initButton_, 0, h / 2);
        centre(editButton_, h / 2, h / 2);
        centre(browseButton_, 2 * h / 3, h - 2 * h / 3);
    }
    // Both labels are placed last because their sizes come from the button positions set above.
    notFoundPanel_->setGeometry(0, 4, w, std::max(browseButton_->y() - 4, 0));
    initStatus_->setGeometry(8, editButton_->y(), w - 16, h - editButton_->y());
}

int TScanMode::StopScan()
{
    if (!stepping_) return -6;
    stepping_ = false;
    return 0;
}

int TScanMode::GetStatusString(std::string& buffer)
{
    // While an initialized device is stepping, the answer is 1 and the buffer stays untouched.
    // Otherwise the buffer gets the pending text, with -10 when there is some and 0 when it is
    // empty.
    if (stepping_ && initialized_) return 1;
    buffer = pending_.toStdString();
    return pending_.isEmpty() ? 0 : -10;
}

int TScanMode::ShowDlg(int left, int top)
{
    QPoint p = pos();
    // A coordinate below -999 means keep the present one: ShowDlg(-1000, 50) moves the window only
    // vertically. Small negative values remain usable as positions.
    if (left >= -999) p.setX(left);
    if (top >= -999) p.setY(top);
    move(p);
    show();
    raise();
    return 0;
}

int TScanMode::HideDlg()
{
    hide();
    return 0;
}

int TScanMode::Rewind()
{
    // The curve counter belongs to the running scan, so it cannot be reset before stepping has
    // ended.
    if (stepping_) return -5;
    curveCounter_ = 0;
    return 0;
}

void TScanMode::SetHelpFileName(const QString& name)
{
    // At least one character must precede the extension; a bare ".CHM" is taken as an old-style
    // help file.
    if (name.size() >= 5 && name.right(4).compare(QStringLiteral(".CHM"), Qt::CaseInsensitive) == 0) {
        htmlHelp_ = name;
        winHelp_ = false;
    } else {
        appHelp_ = name;
        winHelp_ = true;
    }
}

bool TScanMode::ApplicationEventsHelp(int command, const QString& topic, int context)
{
    if (!winHelp_) {
        if (command == 1) {
            services::help(true, htmlHelp_, QString(), context);
        } else if (command == 258) {
            QString t = topic;
            // The extension goes before an anchor: "scan#start" becomes "scan.html#start", while
            // "scan" becomes "scan.html".
            const int hash = t.indexOf(QLatin1Char('#'));
            if (hash >= 0)
                t.insert(hash, QStringLiteral(".html"));
            else
                t += QStringLiteral(".html");
            services::help(true, htmlHelp_, t, 0);
        }
        return true;
    }
    if (command == 1 || command == 8) services::help(false, appHelp_, QString(), context);
    return true;
}

void TScanMode::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_F1) {
        ApplicationEventsHelp(1, QString(), helpContext_);
        return;
    }
    QWidget::keyPressEvent(e);
}

void TScanMode::closeEvent(QCloseEvent* e)
{
    // Closing only hides; the host shows the form again.
    e->ignore();
    hide();
}

void TScanMode::PumpMessages()
{
    if (stopRequest_) return;
    ++pumpDepth_;
    try {
        services::processMessages();
    } catch (...) {
        // The depth must drop even when a handler throws, or ClearStopRequest would never again
        // see zero and the stop flag would stay set.
        --pumpDepth_;
        throw;
    }
    --pumpDepth_;
}

void TScanMode::ClearStopRequest()
{
    // Inside a pump the request is kept: an event handler that starts something new must not wipe
    // out a stop that the interrupted outer operation has yet to see.
    if (pumpDepth_ == 0) stopRequest_ = false;
}

void TScanMode::InitButtonClick()
{
    curveCounter_ = 0;
    stepping_ = false;
    const bool ok = Initialize();
    SetInitialized(ok);
    if (ok) {
        // Cleared only on success, so after a failure GetStatusString can still deliver a pending
        // text.
        pending_.clear();
        initStatus_->setText(QStringLiteral("Initialization OK"));
    } else {
        // Replaces the "Not initialized" text that SetInitialized(false) has just written.
        initStatus_->setText(QStringLiteral("Initialization failed!"));
    }
}

void TScanMode::BrowseButtonClick()
{
    const QString chosen = services::openFileName(configPath_);
    if (chosen.isEmpty()) return;
    configPath_ = chosen;
    LoadConfiguration();
}

void TScanMode::EditButtonClick()
{
    if (services::messageBox(
            Icon::Warning,
            QStringLiteral("Caution! Improper changes in the stepper configuration may cause hardware "
                           "damage! Edit anyway?"),
            Buttons::OkCancel) != Answer::Ok)
        return;
    editor_->LoadFile(configPath_);
    services::runModal(editor_);
    // The file is read again however the editor was left, so the settings in use match what is on
    // disk.
    LoadConfiguration();
    activateWindow();
}

} // namespace mono
