/*
 * Builds the first wizard page and opens a file dialog from its browse button. The page is a group
 * box with a label, a path edit box and a narrow browse button in one grid row. A confirmed choice
 * is written into the edit box with the platform's separators, and the main window reads that text
 * when it leaves the step. Each resize applies the default input method again to the page's edit
 * controls.
 */
#include "FrameSelectDataXML.h"
#include "ImeNames.h"
#include "RunGuarded.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorin::import {

TframeSelectDataXML::TframeSelectDataXML(QWidget* parent) : QWidget(parent) {
    // Object names are set on each widget so that code and tests can find the controls by name.
    setObjectName(QStringLiteral("frameSelectDataXML"));

    gbSelectDataXML = new QGroupBox(QStringLiteral("选择要导入的文件"), this);
    gbSelectDataXML->setObjectName(QStringLiteral("gbSelectDataXML"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->addWidget(gbSelectDataXML);

    lblDataXml = new QLabel(QStringLiteral("数据文件："), gbSelectDataXML);
    lblDataXml->setObjectName(QStringLiteral("lblDataXml"));
    edtDataXml = new QLineEdit(gbSelectDataXML);
    edtDataXml->setObjectName(QStringLiteral("edtDataXml"));
    btnDataXml = new QPushButton(QStringLiteral("..."), gbSelectDataXML);
    btnDataXml->setObjectName(QStringLiteral("btnDataXml"));
    btnDataXml->setFixedWidth(32);
    lblDataXml->setBuddy(edtDataXml);

    auto* grid = new QGridLayout(gbSelectDataXML);
    grid->setContentsMargins(24, 32, 24, 16);
    grid->setHorizontalSpacing(6);
    grid->addWidget(lblDataXml, 0, 0);
    grid->addWidget(edtDataXml, 0, 1);
    grid->addWidget(btnDataXml, 0, 2);
    // Only the edit column stretches. Row 1 is empty and takes all the spare height, which keeps
    // the row of controls at the top of the group box.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);

    // The click runs through gui::runGuarded, with this page as its parent, rather than calling
    // the handler directly.
    connect(btnDataXml, &QPushButton::clicked, this, [this] { gui::runGuarded(this, [this] { btnDataXmlClick(); }); });
}

void TframeSelectDataXML::btnDataXmlClick() {
    QFileDialog OD(this, QStringLiteral("请选择要导入的文件"));
    OD.setObjectName(QStringLiteral("OD"));
    // ExistingFile lets the dialog accept only a file that exists. The main window still checks
    // the path again, because the edit box can also be typed into.
    OD.setFileMode(QFileDialog::ExistingFile);
    OD.setAcceptMode(QFileDialog::AcceptOpen);
    OD.setNameFilters({QStringLiteral("xml文件(*.xml)"), QStringLiteral("所有文件(*.*)")});
    OD.selectNameFilter(QStringLiteral("xml文件(*.xml)"));
    if (OD.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = OD.selectedFiles();
    // An empty selection leaves the edit box unchanged. Otherwise the first path replaces the
    // text, with native separators (backslashes on Windows).
    if (!chosen.isEmpty())
        edtDataXml->setText(QDir::toNativeSeparators(chosen.first()));
}

void TframeSelectDataXML::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // This runs after the base handling on every resize, so controls added or changed since
    // construction also get the default input method.
    ClearImeNames(this);
}

} // namespace quorin::import
