#pragma once

#include <QFrame>
#include <memory>

#include "pages/pagetext.h"

namespace Ui {
class TfrTextSettings;
}

namespace qv {

// The settings of the saved PDF's text: whether it is made searchable, in which of the
// installed languages, and whether pages are turned upright by their text first.
class TfrTextSettings : public QFrame {
    Q_OBJECT
public:
    explicit TfrTextSettings(QWidget* parent = nullptr);
    ~TfrTextSettings() override;

    PageTextSettings Settings() const;
    Ui::TfrTextSettings& Controls() const { return *ui_; }

private:
    void Update();

    std::unique_ptr<Ui::TfrTextSettings> ui_;
};

} // namespace qv
