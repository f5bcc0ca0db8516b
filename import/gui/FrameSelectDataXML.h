#pragma once
// Step 1 of the import wizard: choosing the data file.
#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorin::import {

class TframeSelectDataXML : public QWidget {
    Q_OBJECT
public:
    explicit TframeSelectDataXML(QWidget* parent = nullptr);

    QGroupBox* gbSelectDataXML;
    QLabel* lblDataXml;
    QLineEdit* edtDataXml;
    QPushButton* btnDataXml;

    // Browse: a file dialog titled "请选择要导入的文件"; a confirmed choice
    // replaces the edit box's text.
    void btnDataXmlClick();

protected:
    void resizeEvent(QResizeEvent* event) override; // FrameResize
};

} // namespace quorin::import
