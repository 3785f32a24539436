/*
 * Shows one row per certificate path, each a text field with a button that fills it from the file
 * picker, and hands the texts back through paths(). The paths are plain text here: no file is
 * opened, and the caller should read them only after the dialog was accepted.
 */
#include "app/connection/CertificateDialog.h"

#include "core/QtText.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

CertificateDialog::CertificateDialog(const CertificatePaths& paths, FilePicker picker,
                                     QWidget* owner)
    : QDialog(owner), m_picker(std::move(picker)), m_owner(owner) {
    setWindowTitle(QStringLiteral("配置"));
    if (owner != nullptr) {
        setWindowIcon(owner->windowIcon());
    }
    setModal(true);
    setMinimumSize(400, 200);

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Must be the first item in the layout: addRow finds the grid again as item 0.
    layout->addLayout(grid);
    caCert =
        addRow("CA证书:", paths.caCert, "caCert", "请选择CA证书", "CA证书 (*.crt);;所有文件 (*.*)");
    tlsCert = addRow("客户端证书:", paths.tlsCert, "tlsCert", "请选择客户端证书",
                     "客户端证书 (*.crt);;所有文件 (*.*)");
    tlsKey = addRow("客户端证书秘钥:", paths.tlsKey, "tlsKey", "请选择客户端证书秘钥",
                    "客户端证书秘钥 (*.key);;所有文件 (*.*)");

    auto* buttons = new QHBoxLayout;
    auto* acceptPB = new QPushButton(QStringLiteral("确定"));
    acceptPB->setObjectName(QStringLiteral("acceptPB"));
    acceptPB->setDefault(true);
    auto* cancelPB = new QPushButton(QStringLiteral("取消"));
    cancelPB->setObjectName(QStringLiteral("cancelPB"));
    buttons->addStretch();
    buttons->addWidget(acceptPB);
    buttons->addWidget(cancelPB);
    layout->addLayout(buttons);
    connect(acceptPB, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelPB, &QPushButton::clicked, this, &QDialog::reject);
}

QLineEdit* CertificateDialog::addRow(const char* label, const std::string& path, const char* name,
                                     const char* title, const char* filter) {
    auto* grid = static_cast<QGridLayout*>(layout()->itemAt(0)->layout());
    // An empty QGridLayout already reports one row, so count() tells a blank grid from one with a
    // row in it. The three calls get rows 0, 1 and 2.
    const int row = grid->rowCount() == 1 && grid->count() == 0 ? 0 : grid->rowCount();
    auto* field = new QLineEdit(fromUtf8(path));
    field->setObjectName(QString::fromLatin1(name));
    auto* open = new QPushButton(QStringLiteral("打开"));
    open->setAutoDefault(false); // Enter in a field means "确定"
    grid->addWidget(new QLabel(QString::fromUtf8(label)), row, 0);
    grid->addWidget(field, row, 1);
    grid->addWidget(open, row, 2);
    const QString dialogTitle = QString::fromUtf8(title);
    const QString dialogFilter = QString::fromUtf8(filter);
    connect(open, &QPushButton::clicked, this, [this, field, dialogTitle, dialogFilter] {
        const QString chosen = m_picker(m_owner, dialogTitle, dialogFilter);
        // An empty result means nothing was chosen, and the path already in the field is kept.
        if (!chosen.isEmpty()) {
            field->setText(chosen);
        }
    });
    return field;
}

CertificatePaths CertificateDialog::paths() const {
    // The values fill the struct by position, and all three are strings: swapping two would still
    // compile.
    return {caCert->text().toStdString(), tlsCert->text().toStdString(),
            tlsKey->text().toStdString()};
}

} // namespace ambrel
