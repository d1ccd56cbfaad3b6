// SPDX-License-Identifier: GPL-3.0-or-later
#include "CScreenSaverDlg.h"

#include "CWallpaperLibrary.h"
#include "CFolderDialog.h"
#include "Folders.h"
#include "LockScreenKeeper.h"
#include "ScreenSaverRegistration.h"
#include "Trace.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>

// The two callbacks set here are defaults; tests may replace them after construction. Slider
// changes are tracked both by the event filter (mouse release) and by actionTriggered (keyboard or
// groove), which mark the page modified.
CScreenSaverDlg::CScreenSaverDlg(std::unique_ptr<lumora::ScreenSaverRegistration> registration, QWidget* parent)
    : CPropertyPage(IDD, QStringLiteral("Screen saver"), parent)
    , frequencySlider(Qt::Horizontal)
    , registration_(std::move(registration))
{
    showMessage = [this](const QString& text) {
        QMessageBox::warning(this, QStringLiteral("Lumora"), text, QMessageBox::Ok);
    };
    chooseLockFolder = [this] {
        CFolderDialog dialog(QStringLiteral("Select the folder of the lock screen's pictures"), QDir::homePath(), this);
        return dialog.DoModal() == CFolderDialog::IDOK ? dialog.chosenPath : QString();
    };
    frequencySlider.setTickPosition(QSlider::NoTicks);
    frequencySlider.setFocusPolicy(Qt::StrongFocus);
    // The end of a drag with the mouse marks the page changed, and so does a
    // step by the keyboard (or a click on the groove): otherwise a user
    // without a mouse could never apply a new interval.
    frequencySlider.installEventFilter(this);
    // SliderMove fires on every step of a drag and is skipped, leaving the drag to the release
    // filter; steps by arrow keys, page keys or clicks on the groove mark the page modified at
    // once.
    connect(&frequencySlider, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove)
            SetModified(true);
    });
    connect(&frequencySlider, &QSlider::valueChanged, this, &CScreenSaverDlg::ShowInterval);
}

CScreenSaverDlg::~CScreenSaverDlg()
{
    // Removed before Destroy so the slider sends no more events to this page while it is torn
    // down.
    frequencySlider.removeEventFilter(this);
    Destroy();
}

std::map<int, QWidget*> CScreenSaverDlg::AttachedControls()
{
    return {{IDC_FREQUENCY, &frequencySlider}};
}

bool CScreenSaverDlg::OnInitDialog()
{
    if (auto* box = Item<QAbstractButton>(IDC_SHOW_CLOCK))
        connect(box, &QAbstractButton::clicked, this, [this] { OnShowClock(); });
    if (auto* box = Item<QAbstractButton>(IDC_ENABLE_SAVER))
        connect(box, &QAbstractButton::clicked, this, [this] { OnEnableSaver(); });
    // With no library the fields keep their defaults: showClockBox 0, and intervalSec 0, which the
    // slider shows as 30.
    if (library)
        showClockBox = library->showClock ? 1 : 0;
    frequencySlider.setMinimum(kMinIntervalSec);
    frequencySlider.setMaximum(kMaxIntervalSec);
    if (library)
        intervalSec = library->saverIntervalSec;
    // The lock fields must be read before the exchange writes them into the controls.
    SetUpLockScreen();
    const bool done = UpdateData(false);
    // Runs after the controls are filled because it reads the checked state of the own-folder
    // button.
    EnableLockFolder();
    // Called directly because setValue emits no valueChanged when the value does not change, which
    // would leave the label empty.
    ShowInterval(frequencySlider.value());
    return done;
}

void CScreenSaverDlg::ShowInterval(int seconds)
{
    if (auto* value = Item<QLabel>(IDC_FREQUENCY_VALUE))
        value->setText(QStringLiteral("%1 s").arg(seconds));
    frequencySlider.setAccessibleDescription(QStringLiteral("%1 seconds").arg(seconds));
}

void CScreenSaverDlg::DoDataExchange(bool save)
{
    DDX_Check(IDC_SHOW_CLOCK, showClockBox, save);
    // Reading the value back stores the clamped figure: a stored 10 shows as 30 and is saved as 30
    // on Apply.
    if (save)
        intervalSec = frequencySlider.value();
    else
        frequencySlider.setValue(intervalSec); // a value outside the range shows at the nearer end
    DDX_Check(IDC_ENABLE_SAVER, enableSaverBox, save);
    ExchangeLockScreen(save);
}

// The filter never consumes the event; it only observes the release and passes it on to the base.
bool CScreenSaverDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &frequencySlider && event->type() == QEvent::MouseButtonRelease)
        OnSliderReleased();
    return CPropertyPage::eventFilter(watched, event);
}

void CScreenSaverDlg::OnShowClock()
{
    SetModified(true);
}

void CScreenSaverDlg::OnSliderReleased()
{
    SetModified(true);
}

std::string CScreenSaverDlg::SaverPath() const
{
    // With moduleFolder "/opt/x" the result is JoinPath("/opt/x", "lumora.scr").
    const std::string folder = moduleFolder.empty() ? lumora::GetModuleFolder() : moduleFolder;
    return lumora::JoinPath(folder, "lumora.scr");
}

// Written at once, before and whatever the next Apply or Cancel does.
void CScreenSaverDlg::OnEnableSaver()
{
    UpdateData(true);
    std::string error;
    // Passes whether the box is now checked; on failure the error is traced and shown, and the
    // page is marked modified either way.
    if (!registration_->Register(SaverPath(), enableSaverBox != 0, error)) {
        lumora::Trace("%s", error.c_str());
        if (showMessage)
            showMessage(QString::fromStdString(error));
    }
    SetModified(true);
}

bool CScreenSaverDlg::OnApply()
{
    UpdateData(true);
    // Only when the lock screen may be set and "its own folder" (mode 2) is chosen: a blank or
    // whitespace path, or one that is not an existing directory, blocks Apply.
    if (lockScreenWhyNot.isEmpty() && lockMode == int(lumora::LockScreenMode::OwnFolder)
        && (lockFolder.trimmed().isEmpty() || !QFileInfo(lockFolder).isDir())) {
        ShowThisPage();
        if (showMessage)
            showMessage(QStringLiteral("Lock screen picture: please select a valid folder path!"));
        if (QWidget* browse = GetDlgItem(IDC_LOCK_BROWSE))
            browse->setFocus();
        // Returns before anything is stored, so the library values are not written either.
        return false;
    }
    if (library) {
        library->saverIntervalSec = intervalSec;
        library->showClock = showClockBox != 0;
        // A failed save is only traced; the lock-screen step and the base Apply still run.
        const std::string path = settingsPath.empty() ? CWallpaperLibrary::DefaultSettingsPath() : settingsPath;
        if (!library->Save(path))
            lumora::Trace("The settings could not be saved to %s", path.c_str());
    }
    // Written only when changed, so that an untouched page leaves no own
    // settings behind.
    const auto mode = lumora::LockScreenMode(lockMode);
    // lockScreenChanged is called whenever the choice differs from what was read, even when the
    // write failed.
    if (lockScreenWhyNot.isEmpty()
        && (mode != lumora::ReadLockScreenMode() || lockFolder.toStdString() != lumora::ReadLockScreenFolder())) {
        if (!lumora::WriteLockScreenSettings(mode, lockFolder.toStdString()))
            lumora::Trace("The lock screen settings could not be saved");
        if (lockScreenChanged)
            lockScreenChanged();
    }
    return CPropertyPage::OnApply();
}

void CScreenSaverDlg::SetUpLockScreen()
{
    lockMode = int(lumora::ReadLockScreenMode());
    lockFolder = QString::fromStdString(lumora::ReadLockScreenFolder());
    // lockScreenWhyNot must be set before the page is created, since it is read only here and in
    // EnableLockFolder and OnApply.
    const bool allowed = lockScreenWhyNot.isEmpty();
    for (int id : {IDC_LOCK_AS_DESKTOP, IDC_LOCK_OWN_FOLDER, IDC_LOCK_LEAVE, IDC_LOCK_FOLDER, IDC_LOCK_BROWSE})
        if (QWidget* w = GetDlgItem(id))
            w->setEnabled(allowed);
    if (auto* why = Item<QLabel>(IDC_LOCK_WHY_NOT)) {
        why->setWordWrap(true);
        why->setText(lockScreenWhyNot);
        why->setVisible(!allowed);
    }
    for (int id : {IDC_LOCK_AS_DESKTOP, IDC_LOCK_OWN_FOLDER, IDC_LOCK_LEAVE})
        if (auto* b = Item<QAbstractButton>(id)) {
            connect(b, &QAbstractButton::clicked, this, [this] { SetModified(true); });
            // toggled also fires on changes made in code (the exchange, Browse), so the folder
            // controls follow every change of mode.
            connect(b, &QAbstractButton::toggled, this, &CScreenSaverDlg::EnableLockFolder);
        }
    if (auto* b = Item<QAbstractButton>(IDC_LOCK_BROWSE))
        connect(b, &QAbstractButton::clicked, this, &CScreenSaverDlg::OnLockBrowse);
}

void CScreenSaverDlg::ExchangeLockScreen(bool save)
{
    // The array index is the mode value: 0 leave it alone, 1 as the desktop, 2 its own folder. On
    // save with no button checked, lockMode keeps its value.
    const int ids[] = {IDC_LOCK_LEAVE, IDC_LOCK_AS_DESKTOP, IDC_LOCK_OWN_FOLDER};
    for (int mode = 0; mode < 3; ++mode) {
        auto* b = Item<QAbstractButton>(ids[mode]);
        if (!b)
            continue;
        if (save && b->isChecked())
            lockMode = mode;
        else if (!save)
            b->setChecked(lockMode == mode);
    }
    if (auto* edit = Item<QLineEdit>(IDC_LOCK_FOLDER)) {
        if (save)
            lockFolder = edit->text();
        else
            edit->setText(lockFolder);
    }
}

void CScreenSaverDlg::EnableLockFolder()
{
    const auto* own = Item<QAbstractButton>(IDC_LOCK_OWN_FOLDER);
    // Disabled whenever the lock screen may not be set, whatever button is checked.
    const bool on = lockScreenWhyNot.isEmpty() && own && own->isChecked();
    for (int id : {IDC_LOCK_FOLDER, IDC_LOCK_BROWSE})
        if (QWidget* w = GetDlgItem(id))
            w->setEnabled(on);
}

void CScreenSaverDlg::OnLockBrowse()
{
    // An empty result, from a cancelled chooser or from none set, leaves the page unchanged.
    const QString folder = chooseLockFolder ? chooseLockFolder() : QString();
    if (folder.isEmpty())
        return;
    if (auto* edit = Item<QLineEdit>(IDC_LOCK_FOLDER))
        edit->setText(folder);
    // Choosing a folder is choosing the folder's pictures.
    if (auto* b = Item<QAbstractButton>(IDC_LOCK_OWN_FOLDER))
        b->setChecked(true);
    SetModified(true);
}
