#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/imagetext.h"
#include "pdf/objects.h"

namespace qv {

enum TPDFPaperType {
    ptCustom,
    ptA4,
    ptA5,
    ptLetter,
    ptLegal,
    ptExecutive,
    ptComm10,
    ptMonarch,
    ptDL,
    ptC5,
    ptB5
};
enum TPDFPaperOrientation { ppoPortrait, ppoLandscape };
enum TPDFUnitOfMeasure { uomInches, uomMillimeters, uomCentimeters, uomPixels };

struct TPDFPaper {
    std::int32_t W;
    std::int32_t H;
};

// Portrait width and height in points, by paper type.
inline constexpr std::array<TPDFPaper, 11> PaperSizes{{{0, 0},
                                                       {595, 842},
                                                       {420, 595},
                                                       {612, 792},
                                                       {612, 1008},
                                                       {522, 756},
                                                       {297, 684},
                                                       {279, 540},
                                                       {312, 624},
                                                       {459, 649},
                                                       {499, 709}}};

// A position or a size, in the page unit or in points.
struct TPDFCoord {
    float X = 0;
    float Y = 0;
};

struct TPDFTransform {
    float XScale = 1;
    float XOffset = 0;
    float YScale = 1;
    float YOffset = 0;
};

class TPDFPage;

// Paints image number `Number` into the rectangle; all values in points.
class TPDFImage : public TPDFDocumentObject {
public:
    TPDFImage(TPDFDocument* document, std::int32_t number, TPDFCoord position, TPDFCoord size)
        : TPDFDocumentObject(document), Number(number), Left(position.X), Bottom(position.Y),
          Width(size.X), Height(size.Y) {}
    void Write(ByteStream& stream) override;
    std::int32_t Number;
    float Left, Bottom, Width, Height;
};

class TPDFEmbeddedFont : public TPDFDocumentObject {
public:
    TPDFEmbeddedFont(TPDFDocument* document, TPDFPage* page, std::int32_t fontIndex,
                     std::int32_t size)
        : TPDFDocumentObject(document), FontIndex(fontIndex), SizeText(std::to_string(size)),
          Page(page) {}
    void Write(ByteStream& stream) override;
    std::int32_t FontIndex;
    std::string SizeText;
    TPDFPage* Page;
};

// Written only when it differs from the last colour written in the same content stream.
class TPDFColor : public TPDFDocumentObject {
public:
    TPDFColor(TPDFDocument* document, bool stroke, std::uint32_t color);
    void Write(ByteStream& stream) override;
    std::string CommandText() const;
    std::string Red, Green, Blue;
    bool Stroke;
    std::uint32_t Color;
};

class TPDFBaseText : public TPDFDocumentObject {
public:
    using TPDFDocumentObject::TPDFDocumentObject;
};

class TPDFText : public TPDFBaseText {
public:
    TPDFText(TPDFDocument* document, TPDFCoord position, std::string_view text,
             TPDFEmbeddedFont* font, float degrees, bool underline, bool strikeThrough,
             std::uint32_t color);
    void Write(ByteStream& stream) override;
    float X, Y;
    TPDFEmbeddedFont* Font;
    float Degrees;
    bool Underline, StrikeThrough;
    std::uint32_t Color;
    TPDFString String;
};

class TPDFPushGraphicsStack : public TPDFDocumentObject {
public:
    using TPDFDocumentObject::TPDFDocumentObject;
    void Write(ByteStream& stream) override;
};

class TPDFPopGraphicsStack : public TPDFDocumentObject {
public:
    using TPDFDocumentObject::TPDFDocumentObject;
    void Write(ByteStream& stream) override;
};

class TPDFPage : public TPDFDocumentObject {
public:
    // Starts as A4 portrait in millimetres, then takes the document's defaults.
    explicit TPDFPage(TPDFDocument* document);

    TPDFPaperType PaperType() const { return paperType_; }
    void SetPaperType(TPDFPaperType value);
    TPDFPaperOrientation Orientation() const { return orientation_; }
    void SetOrientation(TPDFPaperOrientation value);
    TPDFUnitOfMeasure UnitOfMeasure() const { return unitOfMeasure_; }
    void SetUnitOfMeasure(TPDFUnitOfMeasure value);

    // A paper that is in no table: the media box becomes [0 0 width height] exactly as
    // given (points) and the paper type ptCustom; the orientation does not swap it.
    void SetCustomPaper(std::int32_t width, std::int32_t height);
    std::int32_t MediaWidth() const { return mediaWidth_; }
    std::int32_t MediaHeight() const { return mediaHeight_; }
    const TPDFTransform& Transform() const { return transform_; }

    virtual void UpdateTransform();
    virtual void ToPoints(TPDFCoord& value) const;
    virtual void AddStandardText(float x, float y, std::string_view text, TPDFEmbeddedFont* font,
                                 float degrees, bool underline, bool strikeThrough);
    virtual void SetFont(std::int32_t fontIndex, std::int32_t size);
    virtual void SetColor(std::uint32_t color, bool stroke);

    // Positions and sizes in the page unit. Rotation is not supported (EPDF).
    void DrawImage(float x, float y, float width, float height, std::int32_t number,
                   float degrees = 0);
    // Needs a SetFont first. Rotation, underline and strike-through are not supported.
    void WriteText(float x, float y, std::string_view text, float degrees = 0,
                   bool underline = false, bool strikeThrough = false);
    bool HasImages() const;
    // Invisible, selectable text over an image drawn with DrawImage(x, y, width, height): the
    // words' boxes in the image's pixels are placed as the image is (see TPDFTextLayer).
    void DrawInvisibleText(float x, float y, float width, float height, TPDFImageText text);
    bool HasTextLayer() const;

    const std::vector<std::unique_ptr<TPDFObject>>& Commands() const { return commands_; }
    TPDFEmbeddedFont* CurrentFont() const { return currentFont_; }
    std::uint32_t CurrentTextColor() const { return currentTextColor_; }

private:
    void UpdateMedia();
    TPDFCoord ToPagePoints(float x, float y) const;
    void AddCommand(std::unique_ptr<TPDFObject> command);

    std::vector<std::unique_ptr<TPDFObject>> commands_;
    TPDFPaperOrientation orientation_ = ppoPortrait;
    std::int32_t mediaHeight_ = 0;
    std::int32_t mediaWidth_ = 0;
    TPDFPaperType paperType_ = ptA4;
    TPDFUnitOfMeasure unitOfMeasure_ = uomMillimeters;
    TPDFTransform transform_;
    TPDFEmbeddedFont* currentFont_ = nullptr;
    std::uint32_t currentTextColor_ = 0;
};

// The document's pages in creation order; owns them.
class TPDFPages : public TPDFDocumentObject {
public:
    using TPDFDocumentObject::TPDFDocumentObject;
    TPDFPage& AddPage();
    // While no page exists: EListError "Invalid page index: %d".
    TPDFPage& Page(std::int64_t index) const;
    std::size_t Count() const { return pages_.size(); }

private:
    std::vector<std::unique_ptr<TPDFPage>> pages_;
};

} // namespace qv
