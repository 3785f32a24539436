/*
 * Shows one frame as a tree of its JSON fields, a hex dump of its payload and the decoded text,
 * and copies a value or the whole frame. The caller gives the frame with showFrame(), then marks
 * the wait with showDecoding() and delivers the result with showDecoded(). The body is read in two
 * ways: as plain JSON for the tree, and as an uplink for the dump and the derived rows, so JSON
 * that is not an uplink still shows its fields. The frame and its decoding are kept because
 * frameJson() builds the copied text from them.
 */
#include "app/details/FrameDetailsWindow.h"

#include "app/Boxes.h"
#include "app/Clipboard.h"
#include "app/DecodedText.h"
#include "app/PlainText.h"
#include "core/Hex.h"
#include "core/QtText.h"
#include "frames/CellText.h"
#include "json/JsonTree.h"
#include "json/JsonWriter.h"
#include "messages/UplinkMessage.h"
#include "stats/Airtime.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

namespace ambrel {
namespace {

// The order matches the header labels and the texts that addItem() passes.
enum FieldsColumn { FieldColumn, ValueColumn };

// Strings are quoted, so the string "5" differs from the number 5. A shortened string or number
// also tells its full size in bytes.
QString valueText(const json::TreeNode& node) {
    QString text = fromUtf8(printableText(node.text));
    if (node.kind == json::Kind::String) {
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    if (node.cut && (node.kind == json::Kind::String || node.kind == json::Kind::Number)) {
        text += QStringLiteral("…(共 %1 字节)").arg(node.size);
    } else if (node.kind == json::Kind::Object || node.kind == json::Kind::Array) {
        // Objects and arrays show a count in place of a text: an array of 3 reads [3 项]. If the
        // list was cut, node.size is still the full count, while children holds only the items
        // listed.
        text = node.kind == json::Kind::Object ? QStringLiteral("{%1 项}").arg(node.size)
                                               : QStringLiteral("[%1 项]").arg(node.size);
        if (node.cut) {
            text += QStringLiteral(",只列出前 %1 项").arg(node.children.size());
        }
    }
    return text;
}

QTreeWidgetItem* addItem(QTreeWidgetItem* parent, const QString& field, const QString& value,
                         bool derived = false) {
    // Constructing the item with a parent also hands it over to that parent, which deletes it when
    // the tree is cleared.
    auto* item = new QTreeWidgetItem(parent, {field, value});
    if (derived) { // what Ambrel worked out, not a member of the body
        QFont font = item->font(FieldColumn);
        font.setItalic(true);
        item->setFont(FieldColumn, font);
        item->setFont(ValueColumn, font);
    }
    return item;
}

void addNode(QTreeWidgetItem* parent, const json::TreeNode& node) {
    QTreeWidgetItem* item = addItem(parent, fromUtf8(node.key), valueText(node));
    for (const json::TreeNode& child : node.children) {
        addNode(item, child);
    }
}

// Takes a null parent and then returns null, so lookups can be nested without a check at each
// level. With duplicate keys the first one is found.
QTreeWidgetItem* child(QTreeWidgetItem* parent, const char* key) {
    for (int i = 0; parent != nullptr && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(FieldColumn) == QLatin1String(key)) {
            return parent->child(i);
        }
    }
    return nullptr;
}

QString milliseconds(std::chrono::microseconds time) {
    // Three decimals keep each microsecond: 61696 µs reads 61.696 ms.
    return QStringLiteral("%1 ms").arg(static_cast<double>(time.count()) / 1000, 0, 'f', 3);
}

// What the payload and the transmission parameters mean, beside them.
void explain(QTreeWidgetItem* app, const AppUp& up) {
    if (QTreeWidgetItem* payload = child(child(app, "userdata"), "payload"); payload != nullptr) {
        const std::string& bytes = up.UserData.Payload;
        // This is the full length, while the hex and text rows below cover at most the first 512
        // bytes. For 600 bytes it says 600, and the hex row ends in an ellipsis.
        addItem(payload, QStringLiteral("字节数"), QString::number(bytes.size()), true);
        addItem(payload, QStringLiteral("十六进制"),
                fromUtf8(hexText(std::string_view(bytes).substr(0, 512))) +
                    (bytes.size() > 512 ? QStringLiteral("…") : QString()),
                true);
        addItem(payload, QStringLiteral("文本"),
                fromUtf8(printableText(asciiText(std::string_view(bytes).substr(0, 512)))), true);
        payload->setExpanded(true);
    }
    QTreeWidgetItem* motetx = child(app, "motetx");
    if (motetx == nullptr) {
        return;
    }
    const FrameRadio radio =
        FrameRadio::of(up.MoteTx.Datr, up.MoteTx.Codr, up.UserData.Payload.size());
    // May fail for parameters that give no airtime; both time rows then show a dash.
    const Result<AirtimeFigures> airtime = radio.airtime();
    addItem(motetx, QStringLiteral("空中时间"),
            airtime ? milliseconds(airtime->total) : QStringLiteral("—"), true);
    addItem(motetx, QStringLiteral("符号时间"),
            airtime ? milliseconds(airtime->symbol) : QStringLiteral("—"), true);
    QString rate = QStringLiteral("—");
    // A spreading factor of 0 leaves the dash, and a coding rate of 0 leaves out the second half.
    // A coding rate of 1 reads 4/5, and a bit rate of 5468.75 is printed as 5.47 kbit/s.
    if (radio.spreadingFactor != 0) {
        rate = fromUtf8(dataRateText(radio.rate()));
        if (radio.codingRate != 0) {
            rate += QStringLiteral(",编码率 4/%1,%2 kbit/s")
                        .arg(4 + radio.codingRate)
                        .arg(bitRate(radio.rate(), radio.codingRate) / 1000, 0, 'f', 2);
        }
    }
    addItem(motetx, QStringLiteral("速率"), rate, true);
    motetx->setExpanded(true);
}

} // namespace

FrameDetailsWindow::FrameDetailsWindow(QWidget* owner)
    : QDialog(owner), m_title(plainLabel()), m_tree(new QTreeWidget), m_hexDump(new QPlainTextEdit),
      m_decodedText(new QPlainTextEdit) {
    setObjectName(QStringLiteral("frameDetails"));
    setWindowTitle(QStringLiteral("帧详情"));
    // Not modal, so the user can go on picking rows in the table while the window is open.
    setModal(false);
    resize(820, 720);
    m_title->setObjectName(QStringLiteral("frameTitle"));
    m_tree->setObjectName(QStringLiteral("frameTree"));
    m_tree->setHeaderLabels({QStringLiteral("字段"), QStringLiteral("值")});
    m_tree->header()->resizeSection(FieldColumn, 220);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (QPlainTextEdit* text : {m_hexDump, m_decodedText}) {
        text->setReadOnly(true);
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    m_hexDump->setObjectName(QStringLiteral("hexDump"));
    m_hexDump->setFont(fixed);
    m_decodedText->setObjectName(QStringLiteral("decodedPayload"));

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(m_tree);
    split->addWidget(m_hexDump);
    split->addWidget(m_decodedText);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    split->setStretchFactor(2, 2);

    auto* buttons = new QDialogButtonBox;
    QPushButton* copyValue =
        buttons->addButton(QStringLiteral("复制值"), QDialogButtonBox::ActionRole);
    copyValue->setObjectName(QStringLiteral("copyValue"));
    QPushButton* copyFrame =
        buttons->addButton(QStringLiteral("复制帧"), QDialogButtonBox::ActionRole);
    copyFrame->setObjectName(QStringLiteral("copyFrame"));
    buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    connect(copyValue, &QPushButton::clicked, this, &FrameDetailsWindow::copyValue);
    connect(copyFrame, &QPushButton::clicked, this, &FrameDetailsWindow::copyFrame);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(split);
    layout->addWidget(buttons);
    showNothing();
}

void FrameDetailsWindow::showNothing() {
    // The stored frame goes together with the panes, so frameJson() returns nothing for a frame no
    // longer shown.
    m_frame.reset();
    m_decoded.reset();
    m_title->setText(QStringLiteral("在表格中选择一帧以查看其详情"));
    m_tree->clear();
    m_hexDump->clear();
    m_decodedText->clear();
}

void FrameDetailsWindow::showFrame(const Frame& frame) {
    m_frame = frame;
    // The old decoding belongs to the previous frame; if kept, frameJson() would attach it to this
    // one.
    m_decoded.reset();
    m_title->setText(QStringLiteral("序号 %1 · %2 · %3 字节")
                         .arg(frame.index)
                         .arg(fromUtf8(localTimeText(frame.received)))
                         .arg(frame.body.size()));
    buildTree(frame.body);
    const auto up = decodeUplink(frame.body);
    // A body that does not decode as an uplink has no payload to dump, so the pane is left empty.
    m_hexDump->setPlainText(up ? fromUtf8(hexDump(up->App.UserData.Payload)) : QString());
    m_decodedText->clear();
}

void FrameDetailsWindow::buildTree(const std::string& body) {
    m_tree->clear();
    const auto tree = json::parseTree(body);
    // A body that is not JSON gets a single row with the parser's message.
    if (!tree) {
        addItem(m_tree->invisibleRootItem(), QStringLiteral("错误"),
                fromUtf8(tree.error().message));
        return;
    }
    // The root has no row of its own; its members become the top-level rows.
    for (const json::TreeNode& node : tree->children) {
        addNode(m_tree->invisibleRootItem(), node);
    }
    // The derived rows are added after this, so explain() expands their parents itself.
    m_tree->expandToDepth(2);
    if (const auto up = decodeUplink(body); up) {
        explain(child(m_tree->invisibleRootItem(), "app"), up->App);
    }
}

void FrameDetailsWindow::showDecoding() {
    // Only the text changes. Until showDecoded() runs, a copied frame carries no decoding.
    m_decodedText->setPlainText(QStringLiteral("正在解码…"));
}

void FrameDetailsWindow::showDecoded(const std::optional<DecodedPayload>& decoded) {
    m_decoded = decoded;
    // No value means that no decoder is configured for the frame.
    m_decodedText->setPlainText(decoded ? decodedText(*decoded) : QStringLiteral("未配置解码器"));
}

// Gives a text of the form {"index":7,"time":"…","body":{…}}, or an empty one without a frame. The
// body is inserted as it stands, not as a quoted string.
std::string FrameDetailsWindow::frameJson() const {
    if (!m_frame) {
        return {};
    }
    std::string out = R"({"index":)" + std::to_string(m_frame->index) + R"(,"time":)";
    // The time is in UTC here, while the window's title shows local time.
    json::appendString(out, utcTimeText(WallTime(m_frame->received)));
    out += R"(,"body":)";
    out += m_frame->body; // a JSON text that decoded as an uplink
    if (m_decoded) {
        // No comma is added here, so decodedMembers() has to begin with its own.
        out += decodedMembers(*m_decoded);
    }
    out += '}';
    return out;
}

void FrameDetailsWindow::copyValue() {
    const QTreeWidgetItem* item = m_tree->currentItem();
    if (item == nullptr) {
        return;
    }
    // What is copied is the text on display, including the quotes around a string.
    if (const Status copied = putOnClipboard(item->text(ValueColumn)); !copied) {
        showErrorBox(this, QStringLiteral("复制失败:") + fromUtf8(copied.error().message));
    }
}

void FrameDetailsWindow::copyFrame() {
    if (const Status copied = putOnClipboard(fromUtf8(frameJson())); !copied) {
        showErrorBox(this, QStringLiteral("复制失败:") + fromUtf8(copied.error().message));
    }
}

} // namespace ambrel
