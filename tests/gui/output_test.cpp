// The PDF's settings beside the page list: the file size and colour choices reach the saved
// file (checked with pdfimages and pdfinfo), the document info dialog's texts reach its
// information, the choices are kept for the next window, the status bar tells an estimate of
// the size, and the preview shows the pages grey or black and white as they will be.
#include "app/preview.h"
#include "app/previewlook.h"
#include "app/sizeestimate.h"
#include "app/uDocInfo.h"
#include "app/uMain.h"
#include "app/uOutput.h"
#include "gui_helpers.h"
#include "imaging/jpeg_encode.h"
#include "ui_uDocInfo.h"
#include "ui_uMain.h"
#include "ui_uOutput.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <vector>

using gui_test::AddAndWait;
using gui_test::AnswerSaveDialog;
using gui_test::WaitIdle;

namespace {

QString WorkPath(const QString& name) {
    return QDir(QStringLiteral(QV_TEST_WORK_DIR)).filePath(name);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A colourful photo-like JPEG: gradients with some texture.
QString WritePhoto(const QString& name, int width, int height) {
    qv::TBGRABitmap bitmap(width, height, qv::BGRAWhite);
    for (int y = 0; y < height; ++y) {
        qv::TBGRAPixel* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[x].red = static_cast<std::uint8_t>(x * 255 / width);
            row[x].green = static_cast<std::uint8_t>(y * 255 / height);
            row[x].blue = static_cast<std::uint8_t>((x * 7 + y * 13) % 97 + 80);
        }
    }
    std::vector<std::uint8_t> jpeg;
    qv::JpegEncoder().Encode(bitmap, jpeg, 90);
    const QString path = WorkPath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<qint64>(jpeg.size()));
    return path;
}

// Black lines of "text" on white paper: what the automatic choice takes for black and white.
QString WriteTextPage(const QString& name, int width, int height) {
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(Qt::white);
    for (int y = height / 10; y < height * 9 / 10; y += 24) {
        for (int x = width / 10; x < width * 9 / 10; x += 14) {
            for (int dy = 0; dy < 12; ++dy)
                for (int dx = 0; dx < 2 + (x / 14) % 5; ++dx)
                    page.setPixel(x + dx, y + dy, qRgb(20, 20, 20));
        }
    }
    const QString path = WorkPath(name);
    page.save(path, "PNG");
    return path;
}

QString Run(const QString& program, const QStringList& arguments) {
    const gui_test::TRunResult run = gui_test::RunProgram(program, arguments);
    return run.exitCode == 0 ? QString::fromUtf8(run.output) : QString();
}

struct TListedImage {
    int width = 0;
    QString color;
    int bits = 0;
    QString encoding;
    double ppi = 0; // the larger of x and y
};

// pdfimages -list: page num type width height color comp bpc enc interp object ID x-ppi
// y-ppi size ratio.
std::vector<TListedImage> ListImages(const QString& pdf) {
    std::vector<TListedImage> images;
    const QStringList lines = Run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() < 14)
            continue;
        images.push_back(
            {f[3].toInt(), f[5], f[7].toInt(), f[8], std::max(f[12].toDouble(), f[13].toDouble())});
    }
    return images;
}

// Saves the window's pages into `pdf` through the Save command.
bool Save(qv::TfmMain& window, const QString& pdf) {
    QFile::remove(pdf);
    AnswerSaveDialog(window, pdf);
    window.Controls().bbnSavePDF->click();
    return WaitIdle(window) && QFile::exists(pdf);
}

const Ui::TfrOutput& OutputControls(const qv::TfmMain& window) {
    return window.Controls().pnOutput->Controls();
}

// Answers the document info dialog, once it shows, with `fill`, then OK.
void AnswerDocumentInfo(std::function<void(qv::TfmDocumentInfo&)> fill) {
    QTimer::singleShot(0, [fill = std::move(fill)] {
        auto* dialog = qobject_cast<qv::TfmDocumentInfo*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        fill(*dialog);
        dialog->accept();
    });
}

// The bytes an estimate text names: " File size: about 4.2 MB".
double EstimatedBytes(const QString& text) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^ File size: about (\\d+(\\.\\d)?) (KB|MB|GB)$"))
            .match(text);
    if (!m.hasMatch())
        return -1;
    const double unit = m.captured(3) == QLatin1String("KB")   ? 1e3
                        : m.captured(3) == QLatin1String("MB") ? 1e6
                                                               : 1e9;
    return m.captured(1).toDouble() * unit;
}

bool WaitForEstimate(qv::TfmMain& window) {
    QSignalSpy estimated(&window.SizeEstimator(), &qv::TSizeEstimator::Estimated);
    return estimated.wait(60000);
}

} // namespace

class TestOutput : public QObject {
    Q_OBJECT

    QString photo_, text_;

private slots:
    void initTestCase() {
        gui_test::UseHomeOfTheTests("home-output");
        QDir().mkpath(QV_TEST_WORK_DIR);
        // 2400 px across Letter's 196 mm inside the margins: about 311 pixels per inch.
        photo_ = WritePhoto(QStringLiteral("output-photo-2400x1800.jpg"), 2400, 1800);
        text_ = WriteTextPage(QStringLiteral("output-text-1700x2200.png"), 1700, 2200);
    }

    void init() {
        QSettings(QStringLiteral("quireon-varu"), QStringLiteral("quireon-varu")).clear();
    }

    void startValues() {
        qv::TfmMain window;
        const auto& c = OutputControls(window);
        QCOMPARE(c.cbFileSize->currentText(), QStringLiteral("Standard"));
        QCOMPARE(c.cbColor->currentText(), QStringLiteral("Colour"));
        QCOMPARE(c.cbFileSize->count(), 4);
        QCOMPARE(c.cbColor->count(), 4);
        QCOMPARE(c.bbnDocumentInfo->text(), QStringLiteral("&Document info…"));
        QVERIFY(window.SizeEstimateText().isEmpty());
    }

    // Each file size and colour reaches the images of the saved file.
    void choicesReachTheExport_data() {
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<int>("color");
        QTest::addColumn<double>("mostPpi");
        QTest::addColumn<QString>("photoColor");
        QTest::addColumn<QString>("textColor");
        QTest::newRow("Standard") << int(qv::TFileSize::Standard) << int(qv::ColorMode::Color)
                                  << 320.0 << "rgb"
                                  << "rgb";
        QTest::newRow("Smaller") << int(qv::TFileSize::Smaller) << int(qv::ColorMode::Color)
                                 << 201.0 << "rgb"
                                 << "rgb";
        // Smallest turns the colour choice to automatic: the text page goes black and white.
        QTest::newRow("Smallest") << int(qv::TFileSize::Smallest) << -1 << 121.0 << "rgb"
                                  << "gray";
        QTest::newRow("Smaller, grey")
            << int(qv::TFileSize::Smaller) << int(qv::ColorMode::Gray) << 201.0 << "gray"
            << "gray";
    }
    void choicesReachTheExport() {
        QFETCH(int, fileSize);
        QFETCH(int, color);
        QFETCH(double, mostPpi);
        QFETCH(QString, photoColor);
        QFETCH(QString, textColor);
        qv::TfmMain window;
        QVERIFY(AddAndWait(window, {photo_, text_}));
        OutputControls(window).cbFileSize->setCurrentIndex(fileSize);
        if (color >= 0)
            OutputControls(window).cbColor->setCurrentIndex(color);
        const QString pdf = WorkPath(QStringLiteral("output-choices.pdf"));
        QVERIFY(Save(window, pdf));
        const std::vector<TListedImage> images = ListImages(pdf);
        QCOMPARE(images.size(), std::size_t(2));
        for (const TListedImage& image : images)
            QVERIFY2(image.ppi <= mostPpi, qPrintable(QString::number(image.ppi)));
        QCOMPARE(images[0].color, photoColor);
        QCOMPARE(images[1].color, textColor);
        if (fileSize == int(qv::TFileSize::Smallest)) {
            QCOMPARE(OutputControls(window).cbColor->currentIndex(), int(qv::ColorMode::Auto));
            QCOMPARE(images[1].bits, 1);
        }
    }

    // Original puts the photo's own file in; the page made from a PNG is encoded as usual.
    void originalKeepsTheJpeg() {
        qv::TfmMain window;
        QVERIFY(AddAndWait(window, {photo_, text_}));
        OutputControls(window).cbFileSize->setCurrentIndex(int(qv::TFileSize::Original));
        const QString pdf = WorkPath(QStringLiteral("output-original.pdf"));
        QVERIFY(Save(window, pdf));
        QCOMPARE(ReadFile(pdf).count(ReadFile(photo_)), 1);
        OutputControls(window).cbFileSize->setCurrentIndex(int(qv::TFileSize::Standard));
        QVERIFY(Save(window, pdf));
        QCOMPARE(ReadFile(pdf).count(ReadFile(photo_)), 0);
    }

    // The dialog's texts, non-ASCII ones too, are the file's information; an empty title
    // keeps the program's own. The author is kept for the next window, the title is not.
    void documentInfoReachesTheFile() {
        {
            qv::TfmMain window;
            QVERIFY(AddAndWait(window, {text_}));
            AnswerDocumentInfo([](qv::TfmDocumentInfo& dialog) {
                dialog.Controls().edTitle->setText(QStringLiteral("Kitchen plans"));
                dialog.Controls().edAuthor->setText(QStringLiteral("Zoë Ørsted"));
                dialog.Controls().edSubject->setText(QStringLiteral("Renovation"));
                dialog.Controls().edKeywords->setText(QStringLiteral("kitchen, 2024"));
            });
            OutputControls(window).bbnDocumentInfo->click();
            const QString pdf = WorkPath(QStringLiteral("output-info.pdf"));
            QVERIFY(Save(window, pdf));
            const QString info = Run(QStringLiteral("pdfinfo"), {pdf});
            for (const char* line : {"Title: +Kitchen plans", "Author: +Zoë Ørsted",
                                     "Subject: +Renovation", "Keywords: +kitchen, 2024"})
                QVERIFY2(info.contains(
                             QRegularExpression(QStringLiteral("^%1$").arg(QString::fromUtf8(line)),
                                                QRegularExpression::MultilineOption)),
                         qPrintable(info));
        }
        qv::TfmMain window;
        QCOMPARE(window.Output().author, std::string("Zoë Ørsted"));
        QVERIFY(window.Output().title.empty());
        QVERIFY(AddAndWait(window, {text_}));
        const QString pdf = WorkPath(QStringLiteral("output-info-default.pdf"));
        QVERIFY(Save(window, pdf));
        QVERIFY(Run(QStringLiteral("pdfinfo"), {pdf})
                    .contains(QRegularExpression(
                        QStringLiteral("^Title: +Photo PDF generated using Quireon Varu$"),
                        QRegularExpression::MultilineOption)));
    }

    void choicesAreKept() {
        {
            qv::TfmMain window;
            OutputControls(window).cbFileSize->setCurrentIndex(int(qv::TFileSize::Smaller));
            OutputControls(window).cbColor->setCurrentIndex(int(qv::ColorMode::Bw));
        }
        qv::TfmMain window;
        QCOMPARE(window.Output().dpi, 200);
        QCOMPARE(window.Output().quality, 70);
        QCOMPARE(window.Output().color, qv::ColorMode::Bw);
        QCOMPARE(OutputControls(window).cbFileSize->currentText(), QStringLiteral("Smaller"));
    }

    // The status bar tells a size once there are pages, and a smaller one for a smaller
    // choice; the estimate is near what the save then writes.
    void estimateFollowsTheSettings() {
        qv::TfmMain window;
        QVERIFY(AddAndWait(window, {photo_, text_, photo_}));
        QVERIFY(WaitForEstimate(window));
        const double standard = EstimatedBytes(window.SizeEstimateText());
        QVERIFY2(standard > 0, qPrintable(window.SizeEstimateText()));
        const QString pdf = WorkPath(QStringLiteral("output-estimate.pdf"));
        QVERIFY(Save(window, pdf));
        const double written = double(QFileInfo(pdf).size());
        QVERIFY2(std::abs(standard / written - 1) < 0.2,
                 qPrintable(QStringLiteral("%1 estimated, %2 written").arg(standard).arg(written)));

        OutputControls(window).cbFileSize->setCurrentIndex(int(qv::TFileSize::Smallest));
        QVERIFY(WaitForEstimate(window));
        const double smallest = EstimatedBytes(window.SizeEstimateText());
        QVERIFY2(smallest > 0 && smallest * 4 < standard, qPrintable(window.SizeEstimateText()));

        // No page, no size.
        window.Pages().SelectRows({1, 2, 3}, 1);
        gui_test::AnswerBoxWhenShown([](QWidget* box) {
            static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
        });
        window.Controls().tbnRemove->click();
        QCOMPARE(window.Pages().PageCount(), 0);
        QVERIFY(WaitForEstimate(window));
        QVERIFY(window.SizeEstimateText().isEmpty());
    }

    void sizeTexts_data() {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("tiny") << 40ull << " about 0.1 KB";
        QTest::newRow("kilobytes") << 84600ull << " about 85 KB";
        QTest::newRow("megabytes") << 4240000ull << " about 4.2 MB";
        QTest::newRow("tens of megabytes") << 76600000ull << " about 77 MB";
        QTest::newRow("gigabytes") << 1250000000ull << " about 1.3 GB";
    }
    void sizeTexts() {
        QFETCH(qulonglong, bytes);
        QFETCH(QString, text);
        QCOMPARE(qv::ApproximateSizeText(bytes), text);
    }

    // Grey and black and white show in the preview as they will be written; back in colour
    // the preview is the page's own pixels again.
    void previewShowsTheColourMode() {
        qv::TfmMain window;
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(AddAndWait(window, {photo_}));
        const QImage first = window.PreviewBitmap().copy();
        // Where the page's picture is, inside the dashed line around it.
        const qv::TBGRABitmap sized(2400, 1800);
        const QRect picture =
            qv::ComputePreviewLayout(first.width(), first.height(), window.Geometry(), &sized)
                .image.adjusted(2, 2, -2, -2);
        QVERIFY(picture.width() > 100);
        // The share of the picture's pixels that are grey.
        const auto greyShare = [&](const QImage& image) {
            int grey = 0;
            for (int y = picture.top(); y <= picture.bottom(); ++y) {
                for (int x = picture.left(); x <= picture.right(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    grey += qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) ? 1 : 0;
                }
            }
            return grey / (double(picture.width()) * picture.height());
        };
        // The page's own pixels come from a render of their own after the add; a picture
        // decoded small is shown until they are ready (and enter the cache).
        const auto exact = [&] {
            const qv::PageList& pages = window.Pages();
            return pages.Store().Cache().Find({pages.StoreIndexOf(1), ""}) != nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(exact() && greyShare(window.PreviewBitmap()) < 0.5, 30000);
        const QImage colour = window.PreviewBitmap().copy();
        auto* look = window.findChild<qv::TPreviewLook*>();
        QVERIFY(look);
        const auto shownIn = [&](qv::ColorMode mode) {
            QSignalSpy ready(look, &qv::TPreviewLook::Ready);
            OutputControls(window).cbColor->setCurrentIndex(int(mode));
            window.PreviewBitmap(); // asks for the look
            if (mode != qv::ColorMode::Color && !ready.wait(30000))
                return QImage();
            return window.PreviewBitmap().copy();
        };
        const QImage grey = shownIn(qv::ColorMode::Gray);
        QCOMPARE(greyShare(grey), 1.0);
        const QImage bits = shownIn(qv::ColorMode::Bw);
        QCOMPARE(greyShare(bits), 1.0);
        QVERIFY(bits != grey);
        QCOMPARE(shownIn(qv::ColorMode::Color), colour);
    }
};

QTEST_MAIN(TestOutput)
#include "output_test.moc"
