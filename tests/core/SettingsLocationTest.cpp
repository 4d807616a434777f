// Where the program settings file lives, and what the programs tell of it at start.
#include "core/SettingsLocation.h"

#include "tests/support/TextFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SettingsLocationTest : public testing::Test {
protected:
    QTemporaryDir Dir;
    QString ProgDir = Dir.filePath(QStringLiteral("bin"));
    QString ConfigDir = Dir.filePath(QStringLiteral("config/dielometer"));
    QString Beside = ProgDir + QStringLiteral("/Settings.ini");
    QString UsersFile = ConfigDir + QStringLiteral("/Settings.ini");
    // Whether the program's folder and what is in it can be written; the tests run as any
    // user, so file modes cannot show it.
    bool ProgDirWritable = true;

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(ProgDir)); }

    TSettingsLocation Locate(const QString& given = {}) {
        return LocateProgramSettings(given, ProgDir, ConfigDir, [this](const QString& file) {
            return ProgDirWritable || !file.startsWith(ProgDir);
        });
    }
};

TEST_F(SettingsLocationTest, BesideTheProgramWhenItCanBeWritten) {
    TSettingsLocation location = Locate();
    EXPECT_EQ(location.FileName, Beside);
    EXPECT_EQ(location.Text(), QStringLiteral("Settings file: %1 (beside the program, whose "
                                              "folder can be written)")
                                   .arg(Beside));
    WriteAll(Beside, "[Graph]\r\nMaxPoints=7\r\n");
    EXPECT_EQ(Locate().Reason, QStringLiteral("beside the program"));
    // --settings wins over both.
    location = Locate(Dir.filePath(QStringLiteral("lab.ini")));
    EXPECT_EQ(location.FileName, Dir.filePath(QStringLiteral("lab.ini")));
    EXPECT_EQ(location.Reason, QStringLiteral("given with --settings"));
}

// A Settings.ini beside the program that cannot be written (an installed program's folder) is
// not used in place of the user's own: it starts the user's file once, and later starts keep
// what the user saved.
TEST_F(SettingsLocationTest, AReadOnlyFileBesideTheProgramOnlyStartsTheUsersFile) {
    ProgDirWritable = false;
    EXPECT_EQ(Locate().FileName, UsersFile);
    EXPECT_TRUE(QDir(ConfigDir).exists()) << "created, so that the first shutdown can write";
    EXPECT_TRUE(Locate().Reason.contains(QStringLiteral("the program's folder cannot be written")));

    WriteAll(Beside, "[Graph]\r\nMaxPoints=7\r\n");
    QFile::setPermissions(Beside, QFile::ReadOwner);
    TSettingsLocation location = Locate();
    EXPECT_EQ(location.FileName, UsersFile);
    EXPECT_TRUE(location.Writable);
    EXPECT_EQ(location.Reason,
              QStringLiteral("in the configuration folder, as %1 cannot be written; its settings "
                             "were copied there to start with")
                  .arg(Beside));
    EXPECT_EQ(ReadAll(UsersFile), "[Graph]\r\nMaxPoints=7\r\n");
    EXPECT_TRUE(QFile::permissions(UsersFile) & QFile::WriteOwner);

    WriteAll(UsersFile, "[Graph]\r\nMaxPoints=9\r\n");
    location = Locate();
    EXPECT_FALSE(location.Reason.contains(QStringLiteral("copied")));
    EXPECT_EQ(ReadAll(UsersFile), "[Graph]\r\nMaxPoints=9\r\n") << "the user's file is kept";
}

TEST_F(SettingsLocationTest, AFileThatCannotBeWrittenIsToldAtStart) {
    ProgDirWritable = false;
    const TSettingsLocation location = Locate(Beside);
    EXPECT_FALSE(location.Writable);
    EXPECT_TRUE(location.Text().endsWith(
        QStringLiteral("; it cannot be written, so changed settings will not be saved")));
}

} // namespace
