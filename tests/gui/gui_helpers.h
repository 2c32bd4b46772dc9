// Helpers shared by the tests that drive the main window.
#pragma once

#include "app/uMain.h"
#include "ui_uMain.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringList>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

// Qt gives a QTRY_ check five seconds; on two cores shared with builds, work that must happen
// can take longer than that. What the tests wait for happens or the test is wrong, so the
// bound only keeps a broken test from hanging.
#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 60000)
#define QTRY_VERIFY2(expr, message) QTRY_VERIFY2_WITH_TIMEOUT(expr, message, 60000)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 60000)

namespace gui_test {

// Answers the next message box once it shows, also when it comes up only after work that
// runs off the window's thread. The answer runs inside the box's own loop.
class TModalAnswer : public QObject {
public:
    explicit TModalAnswer(std::function<void(QWidget*)> answer)
        : QObject(qApp), answer_(std::move(answer)) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QMessageBox*>(watched);
        if (event->type() == QEvent::Show && dialog && dialog->isModal() && answer_) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, dialog,
                               [answer = std::exchange(answer_, {}), dialog] { answer(dialog); });
            deleteLater();
        }
        return false;
    }

private:
    std::function<void(QWidget*)> answer_;
};

inline void AnswerBoxWhenShown(std::function<void(QWidget*)> answer) {
    new TModalAnswer(std::move(answer)); // owned by the application, deletes itself
}

// A home folder of the tests' own, fresh for each run: the file dialogs keep their folders
// in a settings file there (Qt's test location), and the pictures folder is looked for
// there. Call before the first window is made.
inline void UseHomeOfTheTests(const char* name) {
    const QString home = QDir(QStringLiteral(QV_TEST_WORK_DIR)).filePath(QString::fromLatin1(name));
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    QStandardPaths::setTestModeEnabled(true);
}

// Waits until the window's running work has ended and its results are taken.
inline bool WaitIdle(qv::TfmMain& window, int milliseconds = 60000) {
    if (!window.Busy())
        return true;
    QSignalSpy ended(&window, &qv::TfmMain::JobEnded);
    return ended.wait(milliseconds);
}

// The page row selected in the grid (1 for the first), 0 for none.
// The "Image" cells of the page grid, top to bottom.
inline QStringList ImageColumn(const qv::TfmMain& window) {
    QStringList names;
    const QTableWidget* grid = window.Controls().sgPages;
    for (int row = 0; row < grid->rowCount(); ++row)
        names << grid->item(row, qv::ColumnImage)->text();
    return names;
}

inline int SelectedRow(const qv::TfmMain& window) {
    const auto ranges = window.Controls().sgPages->selectedRanges();
    return ranges.isEmpty() ? 0 : ranges.first().topRow() + 1;
}

inline bool AddAndWait(qv::TfmMain& window, const QStringList& names) {
    window.AddImageFiles(names);
    return WaitIdle(window);
}

// Answers the save dialog, which the next Save as PDF opens, with `fileName`.
inline void AnswerSaveDialog(qv::TfmMain& window, const QString& fileName) {
    QTimer::singleShot(0, [&window, fileName] {
        window.sdSavePDF->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(fileName);
        static_cast<QDialog*>(window.sdSavePDF)->accept();
    });
}

// How a helper program (qpdf, pdftotext, the poppler tools) ended, and what it printed.
struct TRunResult {
    int exitCode = -1; // -1: it could not start, or a signal ended it
    QByteArray output;
};

// Runs a helper program to its end, its standard error left to the test's log. Not with
// QProcess: Qt starts its children with vfork semantics and the child then passes through
// ThreadSanitizer's hooks on the parent's thread state, which leaves the test's main thread
// unwatched from then on, its locks ordering nothing, so that the pages it later hands from
// one worker to another are reported as races. posix_spawn's child calls nothing hooked.
inline TRunResult RunProgram(const QString& program, const QStringList& arguments) {
    TRunResult result;
    std::vector<std::string> words{QFile::encodeName(program).toStdString()};
    for (const QString& argument : arguments)
        words.push_back(QFile::encodeName(argument).toStdString());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    pid_t child = -1;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    char buffer[65536];
    for (ssize_t got; !failed && (got = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            result.output.append(buffer, got);
        else if (errno != EINTR)
            break;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    if (!failed && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace gui_test
