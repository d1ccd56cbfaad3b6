// SPDX-License-Identifier: GPL-3.0-or-later
#include "Autostart.h"

#include "TempXdg.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace lumora {
namespace {

// What desktop-file-validate says of the entry on disk; empty when valid.
QString ValidatorComplaints(const QString& path)
{
    // Merged channels put the validator's stderr into the same output that is read below.
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("desktop-file-validate"), {path});
    // Waits at most 10 seconds; a validator that did not start or finish counts as a complaint.
    if (!validator.waitForFinished(10000))
        return QStringLiteral("validator did not run");
    const QString output = QString::fromUtf8(validator.readAll());
    // Valid means exit code 0 and no "error" in the output; warnings alone do not fail the check.
    return validator.exitCode() == 0 && !output.contains(QLatin1String("error")) ? QString() : output;
}

TEST(Autostart, EntryLivesInTheConfigFolderOfTheSession)
{
    // The entry goes under the XDG config home from test::Xdg, in the autostart folder.
    EXPECT_EQ(AutostartPath().toStdString(), test::Xdg().ConfigHome() + "/autostart/org.lumora.Lumora.desktop");
}

TEST(Autostart, ProgramPathsAreQuotedForTheExecLine)
{
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/lumora", "/usr/bin/lumora"},
        {"/opt/my apps/lumora", "\"/opt/my apps/lumora\""},
        {"/opt/$HOME/lumora", "\"/opt/\\\\$HOME/lumora\""},
        {"/opt/a\"b/lumora", "\"/opt/a\\\\\"b/lumora\""},
        {"/opt/a\\b/lumora", "\"/opt/a\\\\\\\\b/lumora\""},
        {"/opt/100%/lumora", "/opt/100%%/lumora"},
        {"/opt/it's/lumora", "\"/opt/it's/lumora\""},
    };
    // The validator is optional. Without it only the quoting and the Exec line are checked.
    const bool haveValidator = !QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty();
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(QuoteExecArgument(path).toStdString(), c.exec) << c.path;
        QString error;
        // Each case rewrites the same entry at AutostartPath, so the file read next reflects only
        // this path.
        ASSERT_TRUE(EnableAutostart(path, &error)) << error.toStdString();
        QFile file(AutostartPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The Exec line must end with " --minimized" and sit on its own line.
        EXPECT_TRUE(file.readAll().contains("\nExec=" + QByteArray(c.exec) + " --minimized\n")) << c.path;
        if (haveValidator) {
            EXPECT_EQ(ValidatorComplaints(AutostartPath()).toStdString(), "") << c.path;
        }
    }
    QString error;
    // After disabling, IsAutostartEnabled must report false.
    EXPECT_TRUE(DisableAutostart(&error));
    EXPECT_FALSE(IsAutostartEnabled());
}

} // namespace
} // namespace lumora
