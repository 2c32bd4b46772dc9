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

#include <functional>
#include <utility>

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

} // namespace gui_test
