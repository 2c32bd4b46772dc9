#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class TfmSplash;
}

namespace qv {

// The borderless picture shown while the other windows are built.
class TfmSplash : public QWidget {
    Q_OBJECT

public:
    explicit TfmSplash(QWidget* parent = nullptr);
    ~TfmSplash() override;

    // False while the minimum display time runs.
    bool SplashDone = false;

    QTimer* Timer1 = nullptr;
    const Ui::TfmSplash& Controls() const { return *ui_; }

protected:
    void showEvent(QShowEvent* event) override;
    // A click ends the wait at once.
    void mousePressEvent(QMouseEvent* event) override;

private slots:
    void Timer1Timer();

private:
    void FormCreate();
    void FormShow();

    std::unique_ptr<Ui::TfmSplash> ui_;
    // The show handler runs on the first show only: a later show must not restart the wait.
    bool showHandled_ = false;
};

} // namespace qv
