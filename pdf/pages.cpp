/*
 * Turns drawing calls made in a page's own unit into command objects that hold points and write
 * themselves as PDF content operators. Coordinates are converted when a command is added, so
 * paper, orientation and unit must be set before drawing; later changes leave earlier commands
 * where they are. Commands stay in the order added, and text depends on the font and colour
 * operators before it. Colour commands share the document's last written colour, so repeats are
 * dropped.
 */
#include "pdf/pages.h"

#include "pdf/document.h"
#include "pdf/textlayer.h"

namespace qv {

namespace {

// Points per unit, at 72 points to the inch: 210 mm * 72 / 25.4 gives about 595.28. A pixel counts
// as one point.
double UnitFactor(TPDFUnitOfMeasure unit) {
    switch (unit) {
    case uomInches:
        return 72.0;
    case uomMillimeters:
        return 72.0 / 25.4;
    case uomCentimeters:
        return 72.0 / 2.54;
    case uomPixels:
        return 1.0;
    }
    return 1.0;
}

} // namespace

void TPDFImage::Write(ByteStream& stream) {
    WriteRaw("q\r\n", stream);
    // An image XObject fills the unit square, so this matrix alone gives it size and place; q and
    // Q keep the matrix from reaching later commands.
    WriteRaw(FormatNumber(Width) + " 0 0 " + FormatNumber(Height) + " " + FormatNumber(Left) + " " +
                 FormatNumber(Bottom) + " cm\r\n",
             stream);
    WriteRaw("/I" + std::to_string(Number) + " Do\r\n", stream);
    WriteRaw("Q\r\n", stream);
}

void TPDFEmbeddedFont::Write(ByteStream& stream) {
    WriteRaw("/F" + std::to_string(FontIndex) + " " + SizeText + " Tf\r\n", stream);
}

TPDFColor::TPDFColor(TPDFDocument* document, bool stroke, std::uint32_t color)
    : TPDFDocumentObject(document), Stroke(stroke), Color(color) {
    // Divided by 256, not 255: white comes out as 0.996, written "1".
    auto component = [](std::uint32_t c) { return FormatNumber(float(c & 0xFF) * 0.00390625f); };
    // 0x804000 splits into 128, 64 and 0, written "0.50", "0.25" and "0"; the mask drops bits
    // above the low 24.
    Red = component(color >> 16);
    Green = component(color >> 8);
    Blue = component(color);
}

std::string TPDFColor::CommandText() const {
    return Red + " " + Green + " " + Blue + (Stroke ? " RG" : " rg");
}

void TPDFColor::Write(ByteStream& stream) {
    const std::string text = CommandText();
    TPDFDocument* document = Document();
    // The operator is part of the compared text, so a stroke colour never hides an equal fill
    // colour. One string serves both kinds, so alternating them writes every time.
    if (document && document->LastColorCommand == text)
        return;
    WriteRaw(text + "\r\n", stream);
    if (document)
        document->LastColorCommand = text;
}

TPDFText::TPDFText(TPDFDocument* document, TPDFCoord position, std::string_view text,
                   TPDFEmbeddedFont* font, float degrees, bool underline, bool strikeThrough,
                   std::uint32_t color)
    : TPDFBaseText(document), X(position.X), Y(position.Y), Font(font), Degrees(degrees),
      Underline(underline), StrikeThrough(strikeThrough), Color(color), String(document, text) {}

void TPDFText::Write(ByteStream& stream) {
    WriteRaw("BT\r\n", stream);
    // BT resets the text position, so this offset counts from the origin, not from the previous
    // text.
    WriteRaw(FormatNumber(X) + " " + FormatNumber(Y) + " TD\r\n", stream);
    String.Write(stream);
    WriteRaw(" Tj\r\n", stream);
    WriteRaw("ET\r\n", stream);
}

void TPDFPushGraphicsStack::Write(ByteStream& stream) {
    WriteRaw("q\r\n", stream);
}

void TPDFPopGraphicsStack::Write(ByteStream& stream) {
    WriteRaw("Q\r\n", stream);
    // Restoring the graphics state undoes colours and line styles set since the push.
    if (TPDFDocument* document = Document()) {
        document->LastColorCommand.clear();
        document->LastLineStyleCommand.clear();
    }
}

TPDFPage::TPDFPage(TPDFDocument* document) : TPDFDocumentObject(document) {
    // SetPaperType returns early for A4, the initial type, so without this call such a page would
    // keep a 0 by 0 media size.
    UpdateMedia();
    if (document) {
        SetPaperType(document->DefaultPaperType);
        SetOrientation(document->DefaultOrientation);
        unitOfMeasure_ = document->DefaultUnitOfMeasure;
    }
    transform_.XScale = 1;
    transform_.XOffset = 0;
    UpdateTransform();
}

void TPDFPage::SetPaperType(TPDFPaperType value) {
    if (value == paperType_)
        return;
    paperType_ = value;
    UpdateMedia();
    UpdateTransform();
}

void TPDFPage::SetOrientation(TPDFPaperOrientation value) {
    if (value == orientation_)
        return;
    orientation_ = value;
    UpdateMedia();
    UpdateTransform();
}

void TPDFPage::SetUnitOfMeasure(TPDFUnitOfMeasure value) {
    if (value == unitOfMeasure_)
        return;
    unitOfMeasure_ = value;
    // The media size is in points and stays; YOffset is in page units and has to follow the new
    // unit.
    UpdateTransform();
}

void TPDFPage::SetCustomPaper(std::int32_t width, std::int32_t height) {
    paperType_ = ptCustom;
    mediaWidth_ = width;
    mediaHeight_ = height;
    UpdateTransform();
}

void TPDFPage::UpdateMedia() {
    if (paperType_ == ptCustom)
        return;
    // The enum value is the table index, so both must keep the same order. A4 in landscape becomes
    // 842 by 595.
    const TPDFPaper& paper = PaperSizes.at(static_cast<std::size_t>(paperType_));
    const bool landscape = orientation_ == ppoLandscape;
    mediaWidth_ = landscape ? paper.H : paper.W;
    mediaHeight_ = landscape ? paper.W : paper.H;
}

void TPDFPage::UpdateTransform() {
    transform_.XScale = 1;
    transform_.XOffset = 0;
    const TPDFDocument* document = Document();
    if (document && document->Options().Contains(poPageOriginAtTop)) {
        transform_.YScale = -1;
        // For A4 in millimetres this is 842 * 25.4 / 72, about 297.04; y = 10 then becomes 287.04,
        // about 813.65 points above the bottom edge.
        transform_.YOffset = float(double(mediaHeight_) / UnitFactor(unitOfMeasure_));
    } else {
        transform_.YScale = 1;
        transform_.YOffset = 0;
    }
}

void TPDFPage::ToPoints(TPDFCoord& value) const {
    const double factor = UnitFactor(unitOfMeasure_);
    value.X = float(double(value.X) * factor);
    value.Y = float(double(value.Y) * factor);
}

TPDFCoord TPDFPage::ToPagePoints(float x, float y) const {
    TPDFCoord p{x * transform_.XScale + transform_.XOffset,
                y * transform_.YScale + transform_.YOffset};
    ToPoints(p);
    return p;
}

void TPDFPage::AddCommand(std::unique_ptr<TPDFObject> command) {
    commands_.push_back(std::move(command));
}

void TPDFPage::DrawImage(float x, float y, float width, float height, std::int32_t number,
                         float degrees) {
    if (degrees != 0)
        throw EPDF("Error: Rotated images are not supported.");
    const TPDFCoord position = ToPagePoints(x, y);
    // A size is scaled but not flipped. With the origin at the top, y therefore names the image's
    // lower edge, and the image rises from there.
    TPDFCoord size{width, height};
    ToPoints(size);
    AddCommand(std::make_unique<TPDFImage>(Document(), number, position, size));
}

void TPDFPage::SetFont(std::int32_t fontIndex, std::int32_t size) {
    auto font = std::make_unique<TPDFEmbeddedFont>(Document(), this, fontIndex, size);
    // Taken before the move; it stays valid because the page owns the command on the heap and
    // never removes one.
    currentFont_ = font.get();
    AddCommand(std::move(font));
}

void TPDFPage::SetColor(std::uint32_t color, bool stroke) {
    AddCommand(std::make_unique<TPDFColor>(Document(), stroke, color));
    if (!stroke)
        currentTextColor_ = color;
}

void TPDFPage::WriteText(float x, float y, std::string_view text, float degrees, bool underline,
                         bool strikeThrough) {
    if (!currentFont_)
        throw EPDF("No Font was set - please use SetFont() first.");
    const TPDFCoord p = ToPagePoints(x, y);
    if (!Document())
        throw EPDF("Error: A page without a document cannot write text.");
    const TPDFFont& font = Document()->Fonts().Item(currentFont_->FontIndex);
    if (!font.IsStandard)
        throw EPDF("Error: TrueType text is not supported.");
    AddStandardText(p.X, p.Y, text, currentFont_, degrees, underline, strikeThrough);
}

// Takes points, not page units: WriteText has already converted them, and a second conversion
// would scale twice.
void TPDFPage::AddStandardText(float x, float y, std::string_view text, TPDFEmbeddedFont* font,
                               float degrees, bool underline, bool strikeThrough) {
    if (degrees != 0)
        throw EPDF("Error: Rotated text is not supported.");
    if (underline || strikeThrough)
        throw EPDF("Error: Underlined and struck-through text is not supported.");
    AddCommand(std::make_unique<TPDFText>(Document(), TPDFCoord{x, y}, text, font, degrees,
                                          underline, strikeThrough, currentTextColor_));
}

void TPDFPage::DrawInvisibleText(float x, float y, float width, float height, TPDFImageText text) {
    if (!Document())
        throw EPDF("Error: A page without a document cannot write text.");
    const TPDFCoord position = ToPagePoints(x, y);
    TPDFCoord size{width, height};
    ToPoints(size);
    // The layer carries its own font index and leaves currentFont_ alone, so a following WriteText
    // still uses the last SetFont.
    const std::int32_t font = Document()->AddGlyphlessFont();
    AddCommand(std::make_unique<TPDFTextLayer>(Document(), font, std::move(text), position, size));
}

bool TPDFPage::HasTextLayer() const {
    for (const auto& command : commands_)
        if (dynamic_cast<const TPDFTextLayer*>(command.get()))
            return true;
    return false;
}

bool TPDFPage::HasImages() const {
    for (const auto& command : commands_)
        if (dynamic_cast<const TPDFImage*>(command.get()))
            return true;
    return false;
}

TPDFPage& TPDFPages::AddPage() {
    // Pages live on the heap, so references handed out earlier survive the growth of the vector.
    pages_.push_back(std::make_unique<TPDFPage>(Document()));
    return *pages_.back();
}

TPDFPage& TPDFPages::Page(std::int64_t index) const {
    if (pages_.empty())
        throw EListError("Invalid page index: " + std::to_string(index));
    // Must come before the cast, which would turn a negative index into a huge one.
    CheckListIndex(index, pages_.size());
    return *pages_[static_cast<std::size_t>(index)];
}

} // namespace qv
