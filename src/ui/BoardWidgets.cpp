/*
 * Custom-painted buttons, labels and overlays, with the fonts and colours they share. The font
 * family is the one shared state: InitBoardResources fills it once and Tahoma reads it on each
 * call, so a widget whose font is set earlier gets the fallback name instead. The widgets keep
 * their text or picture and draw it afresh on every paint from their current size and pressed
 * state. OutageStrip works in two steps, Place fixing the room for text and FitText choosing the
 * largest font that fits it.
 */
#include "ui/BoardWidgets.h"

#include <QAbstractItemView>
#include <QFile>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

// Q_INIT_RESOURCE declares an external function, so it has to be used outside any namespace; that
// is why this stands apart from the helpers below.
static void InitAssetsResource() {
    Q_INIT_RESOURCE(assets);
}

namespace {
// Empty until a font file has loaded; handed out by reference so that InitBoardResources can fill
// it.
QString& TahomaFamily() {
    static QString family;
    return family;
}
} // namespace

// Needs the application object, as the font database does. Later calls return at once, and since
// the flag is set before the work, a font that failed to load is not tried again.
void InitBoardResources() {
    static bool done = false;
    if (done) return;
    done = true;
    InitAssetsResource();
    for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        if (!QFile::exists(QLatin1StringView(file))) continue;
        const int id = QFontDatabase::addApplicationFont(QLatin1StringView(file));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        // The first file that loads names the family; the second still has to be loaded, to add
        // its faces to the font database.
        if (!families.isEmpty() && TahomaFamily().isEmpty()) TahomaFamily() = families.first();
    }
}

// Without a loaded file the plain name is asked for, and the sans-serif hint steers the
// substitute. Sizes are in pixels, so text does not grow with the screen's DPI.
QFont Tahoma(int pixelSize, bool bold) {
    QFont f(TahomaFamily().isEmpty() ? u"Tahoma"_qs : TahomaFamily());
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// Red sits in the lowest byte and blue in the third: 0x800000 gives (0, 0, 128), the same colour
// as Navy.
QColor ToQColor(Colour c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QColor Navy() {
    return QColor(0, 0, 128);
}

void SetNavyText(QWidget* widget) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, Navy());
    widget->setPalette(p);
}

// Copies the active highlight colours as they are now into the inactive group, so the selected row
// looks the same while another window is active. Highlight colours changed later need another
// call.
void KeepSelectionMarked(QAbstractItemView* view) {
    QPalette p = view->palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    view->setPalette(p);
}

RoundButton::RoundButton(const QString& text, const QPixmap& picture, QWidget* parent)
    : QAbstractButton(parent), picture_(picture) {
    setText(text);
    setFont(Tahoma(13, true));
    setCursor(Qt::PointingHandCursor);
}

void RoundButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The four pixels spared at right and bottom hold the shadow, which reaches three beyond the
    // face. A button 40 high has a face 35 high and a corner radius of 14.
    const QRectF face = QRectF(rect()).adjusted(1, 1, -4, -4);
    const qreal radius = face.height() / 2.5;
    // The tracing shadow: the same shape, dark blue, offset down and right.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 160));
    p.drawRoundedRect(face.translated(3, 3), radius, radius);
    // Pressed, or held in as the chosen one of a group: the face sinks into its shadow.
    const bool in = isDown() || isChecked();
    p.setBrush(in ? QColor(225, 230, 245) : QColor(Qt::white));
    p.setPen(QPen(QColor(0, 0, 160), 1.5));
    p.drawRoundedRect(face.translated(in ? 2 : 0, in ? 2 : 0), radius, radius);
    if (hasFocus() && property("markFocus").toBool()) {
        // The button that a key would choose (once keys have been used on its window).
        p.setPen(QPen(Qt::black, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(face.adjusted(3, 3, -3, -3), radius - 3, radius - 3);
    }
    QRectF content = face.adjusted(10, 0, -8, 0).translated(in ? 2 : 0, in ? 2 : 0);
    if (!picture_.isNull()) {
        // Pictures are shrunk to leave ten pixels of face height but never enlarged: on a 35-pixel
        // face, one 48 high becomes 25 and one 16 high stays 16.
        const QPixmap pm = picture_.scaledToHeight(std::min<int>(picture_.height(), int(face.height()) - 10),
                                                   Qt::SmoothTransformation);
        p.drawPixmap(QPointF(content.left(), content.center().y() - pm.height() / 2.0), pm);
        content.setLeft(content.left() + pm.width() + 6);
    }
    p.setPen(isEnabled() ? Navy() : QColor(Qt::gray));
    p.setFont(font());
    p.drawText(content, Qt::AlignCenter, text());
}

PictureButton::PictureButton(const QPixmap& picture, QWidget* parent) : QAbstractButton(parent), picture_(picture) {
    setCursor(Qt::PointingHandCursor);
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap pm = picture_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QPoint at((width() - pm.width()) / 2 + (isDown() ? 1 : 0), (height() - pm.height()) / 2 + (isDown() ? 1 : 0));
    p.drawPixmap(at, pm);
}

OutlinedLabel::OutlinedLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setFont(Tahoma(27, true));
}

void OutlinedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    QPainterPath path;
    // addText takes the baseline, not the top. With height 40, ascent 26 and descent 6 it lies at
    // 30, so the letters span 4 to 36 and are centred.
    path.addText(0, (height() + fm.ascent() - fm.descent()) / 2.0, font(), text_);
    // The outline first, then the yellow fill over its inner half, so the letters stay yellow.
    p.strokePath(path, QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.fillPath(path, Qt::yellow);
}

BevelBox::BevelBox(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAutoFillBackground(true);
}

void TouchLabel::mousePressEvent(QMouseEvent* e) {
    QLabel::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) emit pressed();
}

// A press that slides off the label before release gives no clicked, although pressed has already
// been emitted.
void TouchLabel::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

// Draws the text three times without QLabel's own painting: white up and left, grey down and
// right, then the real colour, which must come last to lie on top of both.
void RaisedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    const QRect r = contentsRect();
    const Qt::Alignment align = alignment();
    p.setPen(QColor(255, 255, 255));
    p.drawText(r.translated(-1, -1), int(align), text());
    p.setPen(QColor(128, 128, 128));
    p.drawText(r.translated(1, 1), int(align), text());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r, int(align), text());
}

void SetUpKitchenDialog(QDialog* dialog, const QString& name, const QString& title, QSize size,
                        const QColor& background) {
    InitBoardResources();
    dialog->setObjectName(name);
    // Closing deletes the dialog, so it must be created with new and not used after it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setFixedSize(size);
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, background);
    dialog->setPalette(pal);
    dialog->setAutoFillBackground(true);
}

RaisedLabel* DialogHeading(const QString& text, QWidget* parent) {
    auto* label = new RaisedLabel(text, parent);
    label->setObjectName(u"descricao"_qs);
    label->setFont(Tahoma(27, true));
    SetNavyText(label);
    return label;
}

namespace {
constexpr int kStripHeight = 50;
constexpr int kStripMargin = 6;
constexpr int kStripLargestPx = 20;
constexpr int kStripSmallestPx = 11;
} // namespace

OutageStrip::OutageStrip(QWidget* parent) : QLabel(parent) {
    setObjectName(u"lbstale"_qs);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setAutoFillBackground(true);
    QPalette red = palette();
    red.setColor(QPalette::Window, QColor(200, 0, 0));
    red.setColor(QPalette::WindowText, Qt::white);
    setPalette(red);
    setFont(Tahoma(kStripLargestPx, true));
}

// Must run again whenever the layout changes, since the margins set here bound the text that
// ShowText fits later.
void OutageStrip::Place(const WindowLayout& l) {
    // A close button that starts within the strip's height stays uncovered, with a gap of four
    // pixels; otherwise the strip takes the full width.
    const int right = l.btclose.top() < kStripHeight ? l.btclose.left() - 4 : l.Image1.width();
    setGeometry(0, 0, right, kStripHeight);
    // The header's controls from left to right: the sold-out button, the previous-page button and the page
    // number's box. The text goes before the first of them or after the last, whichever is wider.
    const int beforeLeft = kStripMargin, beforeRight = l.btnDesbloquear.left() - kStripMargin;
    const int afterLeft = l.LMDSimplePanel21.right() + 1 + kStripMargin, afterRight = right - kStripMargin;
    // With the first control at 300, the box ending at 499 and right at 1000, the choice is 6 to
    // 294 (288 wide) or 506 to 994 (488 wide), so the text goes after. A tie goes before.
    const bool after = afterRight - afterLeft > beforeRight - beforeLeft;
    const int left = after ? afterLeft : beforeLeft, end = after ? afterRight : beforeRight;
    setContentsMargins(left, 2, std::max(0, right - end), 2);
    FitText();
}

void OutageStrip::ShowText(const QString& text) {
    setText(text);
    FitText();
}

bool OutageStrip::TextFits() const {
    if (text().isEmpty()) return true;
    const QRect room = contentsRect();
    // The bounding rectangle grows past the room when wrapped lines are too tall or a single word
    // is too wide, so both cases count as not fitting.
    return room.contains(QFontMetrics(font()).boundingRect(room, int(alignment()) | Qt::TextWordWrap, text()));
}

// Starts from the largest size each time, so a shorter text grows back. If even the smallest does
// not fit, the font stays at that size.
void OutageStrip::FitText() {
    for (int px = kStripLargestPx; px >= kStripSmallestPx; --px) {
        setFont(Tahoma(px, true));
        if (TextFits()) return;
    }
}

SelectionOutline::SelectionOutline(QWidget* parent) : QWidget(parent) {
    setObjectName(u"selecao"_qs);
    setProperty("translate", false);
    // The outline lies over the lines, so touches have to pass through it to the labels beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void SelectionOutline::Surround(const QRect& rect) {
    // Two pixels outside the rectangle, three inside it.
    setGeometry(rect.adjusted(-2, -2, 2, 2));
    // Raised on each call, as a sibling widget created or raised since would otherwise cover it.
    raise();
    show();
    update();
}

void SelectionOutline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    const auto band = [&p, &r](int inset, int width, const QColor& colour) {
        const QRect outer = r.adjusted(inset, inset, -inset, -inset);
        const QRect inner = outer.adjusted(width, width, -width, -width);
        p.fillRect(QRect(outer.left(), outer.top(), outer.width(), width), colour);
        // QRect's bottom() and right() are the last pixel inside, hence the + 1 to start just
        // beyond the inner rectangle.
        p.fillRect(QRect(outer.left(), inner.bottom() + 1, outer.width(), width), colour);
        p.fillRect(QRect(outer.left(), inner.top(), width, inner.height()), colour);
        p.fillRect(QRect(inner.right() + 1, inner.top(), width, inner.height()), colour);
    };
    // The insets add up the widths before them: 0, then 1, then 1 + 3 = 4, five pixels in all.
    // White on both sides keeps the black visible on dark backgrounds.
    band(0, 1, Qt::white);
    band(1, 3, Qt::black);
    band(4, 1, Qt::white);
}
