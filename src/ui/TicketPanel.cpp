/*
 * Builds a ticket's controls once, hidden, and then refills them: ApplyLayout places them and
 * Render writes an order into them. The order number and line ids travel as tags on the controls,
 * written by Render and read back when a touch is handled. A press records those tags and the
 * click compares them before a signal goes out, so a refresh between the two cannot turn the touch
 * on another order or line.
 */
#include "ui/TicketPanel.h"

#include "ui/BoardWidgets.h"

#include <QLabel>

// A control whose tag was never set gives 0, because an invalid QVariant converts to 0.
int Tag(const QObject* control) { return control->property("tag").toInt(); }
void SetTag(QObject* control, int value) { control->setProperty("tag", value); }

namespace {
// Pads with a zero: 7 becomes "07", 12 stays "12". Tmain::PanelNumberOf reads the two characters
// after the first letter of a marker's or description's name, so "C07_3" gives 7; unpadded, "C7_3"
// would yield "7_", which is no number and gives 0.
QString TwoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

QLabel* HeaderLabel(const QString& name, int pixelSize, Qt::Alignment align, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFont(Tahoma(pixelSize, true));
    l->setAlignment(align);
    SetNavyText(l);
    return l;
}
} // namespace

TicketPanel::TicketPanel(int n, QWidget* parent) : QFrame(parent), number_(n) {
    SetUpFrame();
    MakeCloseButton();
    MakeHeader();
    // The picture is loaded once here and handed to each row, in place of one load per marker.
    const QPixmap comment(u":/comment.png"_qs);
    for (int j = 0; j < LinesPerPanel; ++j)
        MakeLine(j, comment);
    MakeScrollButtons();
    hide();
}

void TicketPanel::SetUpFrame() {
    setObjectName(QStringLiteral("P%1").arg(number_));
    // Every text of a panel is order data, set by the refresh cycle; there is nothing to translate.
    setProperty("translate", false);
    setFrameStyle(QFrame::WinPanel | QFrame::Raised);
    setLineWidth(2);
    setAutoFillBackground(true);
    setGeometry(0, 0, kPanelWidth, kPanelHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(Colours::Yellow));
    setPalette(pal);
}

void TicketPanel::MakeCloseButton() {
    closeButton = new PictureButton(QPixmap(u":/panel-close.png"_qs), this);
    closeButton->setObjectName(QStringLiteral("B%1").arg(number_));
    connect(closeButton, &QAbstractButton::pressed, this, [this] { TouchBegan(closeButton); });
    connect(closeButton, &QAbstractButton::clicked, this, [this] {
        if (TouchStillValid(closeButton)) emit closeClicked(this);
    });
}

void TicketPanel::MakeHeader() {
    const int n = number_;
    header = new BevelBox(this);
    header->setObjectName(QStringLiteral("LMDSimplePanel%1").arg(n));
    QPalette hp = header->palette();
    hp.setColor(QPalette::Window, QColor(236, 233, 216));
    header->setPalette(hp);
    time = HeaderLabel(QStringLiteral("T%1").arg(n), 16, Qt::AlignLeft | Qt::AlignVCenter, header);
    time->setText(u"00:00:00"_qs);
    kind = HeaderLabel(QStringLiteral("M%1").arg(n), 16, Qt::AlignCenter, header);
    placeNumber = HeaderLabel(QStringLiteral("N%1").arg(n), 19, Qt::AlignLeft | Qt::AlignVCenter, header);
}

// Line j's comment marker, quantity and description, made in that order.
void TicketPanel::MakeLine(int j, const QPixmap& comment) {
    const int n = number_;
    auto* marker = new TouchLabel(this);
    marker->setObjectName(QStringLiteral("O%1_%2").arg(TwoDigits(n)).arg(j + 1));
    marker->setPixmap(comment);
    marker->setAlignment(Qt::AlignCenter);
    marker->setCursor(Qt::PointingHandCursor);
    connect(marker, &TouchLabel::pressed, this, [this, marker] { TouchBegan(marker); });
    connect(marker, &TouchLabel::clicked, this, [this, marker] {
        if (TouchStillValid(marker)) emit markerClicked(marker);
    });
    markers[j] = marker;

    auto* q = new QLabel(this);
    q->setObjectName(QStringLiteral("Q%1_%2").arg(n).arg(j + 1));
    q->setFont(Tahoma(19));
    q->setAlignment(Qt::AlignCenter);
    quantities[j] = q;

    auto* c = new TouchLabel(this);
    c->setObjectName(QStringLiteral("C%1_%2").arg(TwoDigits(n)).arg(j + 1));
    c->setFont(Tahoma(24, true));
    c->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    c->setAutoFillBackground(true);
    connect(c, &TouchLabel::pressed, this, [this, c] { TouchBegan(c); });
    connect(c, &TouchLabel::clicked, this, [this, c] {
        if (TouchStillValid(c)) emit descriptionClicked(c);
    });
    descriptions[j] = c;
}

void TicketPanel::MakeScrollButtons() {
    up = new PictureButton(QPixmap(u":/arrow-up.png"_qs), this);
    up->setObjectName(QStringLiteral("UP_%1").arg(number_));
    up->hide();
    // The signal carries the panel's number, not an order or line, and goes out without the
    // press-and-click check of the other controls.
    connect(up, &QAbstractButton::clicked, this, [this] { emit upClicked(number_); });
    down = new PictureButton(QPixmap(u":/arrow-down.png"_qs), this);
    down->setObjectName(QStringLiteral("DW_%1").arg(number_));
    connect(down, &QAbstractButton::clicked, this, [this] { emit downClicked(number_); });
    // The scroll buttons lie over the right ends of the first and last descriptions.
    up->raise();
    down->raise();
}

// The order comes from the close button's tag even for a touch on a line, since that is where
// Render keeps the panel's order number. For the close button itself, order and line hold the same
// value.
void TicketPanel::TouchBegan(QObject* control) {
    touch_ = {control, Tag(closeButton), Tag(control)};
}

bool TicketPanel::TouchStillValid(QObject* control) {
    const Touch began = touch_;
    touch_ = {};
    return began.control == control && began.order == Tag(closeButton) && began.line == Tag(control) &&
           isVisible();
}

void TicketPanel::ApplyLayout(const PanelLayout& l) {
    closeButton->setGeometry(l.closeButton);
    closeButton->setVisible(l.closeVisible);
    header->setGeometry(l.header);
    // The clock and the place number get a position and a fixed height only; Render fits their
    // width to each new text with adjustSize.
    time->move(l.time.topLeft());
    time->setFixedHeight(l.time.height());
    kind->setGeometry(l.kind);
    placeNumber->move(l.number.topLeft());
    placeNumber->setFixedHeight(l.number.height());
    up->setGeometry(l.up);
    down->setGeometry(l.down);
    for (int j = 0; j < LinesPerPanel; ++j) {
        markers[j]->setGeometry(l.marker[j]);
        quantities[j]->setGeometry(l.quantity[j]);
        descriptions[j]->setGeometry(l.description[j]);
        // RenderLine starts from the font set here, so this size lasts through later refreshes.
        descriptions[j]->setFont(Tahoma(l.descriptionPixelSize, true));
    }
}

void TicketPanel::Render(const OrderPanel& panel) {
    move(panel.Position);
    setVisible(panel.Occupied);
    time->setText(panel.TimeText);
    time->adjustSize();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(panel.UrgencyColour));
    setPalette(pal);
    // This tag is what a touch anywhere on the panel is checked against, so it has to be set in
    // the same pass as the lines.
    SetTag(closeButton, panel.OrderNumber);
    kind->setText(panel.PlaceKind);
    placeNumber->setText(panel.PlaceNumber);
    placeNumber->adjustSize();
    // Tmain's scroll handlers show or hide this button at once on a touch; from here on the
    // model's value counts again.
    up->setVisible(panel.CanScrollUp);
    for (int j = 0; j < LinesPerPanel; ++j) RenderLine(j, panel.Lines[j]);
    down->setVisible(panel.CanScrollDown);
}

void TicketPanel::RenderLine(int j, const OrderLine& line) {
    TouchLabel* marker = markers[j];
    QLabel* q = quantities[j];
    TouchLabel* c = descriptions[j];
    // An empty row only hides its three controls; their texts and tags stay from the last line
    // shown until the row is filled again.
    if (!line.Filled) {
        marker->hide();
        q->hide();
        c->hide();
        return;
    }
    marker->setVisible(line.HasComment);
    if (line.HasComment) SetTag(marker, line.LineId);
    q->setText(line.QuantityText);
    q->show();
    c->setText(line.Description);
    SetTag(c, line.LineId);
    // Working on a copy of the label's own font keeps the pixel size from ApplyLayout. Strike-out
    // is set both on and off, as the same label may have shown a struck-out line before.
    QFont f = c->font();
    f.setBold(true);
    f.setStrikeOut(line.StruckOut);
    c->setFont(f);
    QPalette pal = c->palette();
    pal.setColor(QPalette::WindowText, ToQColor(line.TextColour));
    pal.setColor(QPalette::Window, ToQColor(line.BackColour));
    c->setPalette(pal);
    // Without its own fill the label lets the panel's urgency colour show through.
    c->setAutoFillBackground(!line.BackTransparent);
    c->show();
}
