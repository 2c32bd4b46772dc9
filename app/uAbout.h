#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace Ui {
class TfmAbout;
}

namespace qv {

// The product page: the program's own README as installed beside it, else the source copy.
QUrl ProductPageUrl();

// The about window: name, description, release date and the product page link.
class TfmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfmAbout(QWidget* parent = nullptr);
    ~TfmAbout() override;

    const Ui::TfmAbout& Controls() const { return *ui_; }

    // Hands the product page to the desktop; replaceable so that tests see the address
    // without starting a browser.
    std::function<void(const QUrl&)> OpenUrl;

    void stHomePageClick();
    void stHomePageMouseEnter();
    void stHomePageMouseLeave();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void SetUpTitle();

    std::unique_ptr<Ui::TfmAbout> ui_;
};

} // namespace qv
