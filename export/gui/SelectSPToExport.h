#pragma once
// The preview of a selection: a read-only grid of the selected receipt lines
// with a footer that counts them and sums the tax issued, and an OK button.
// Rows are read page by page as the operator scrolls, so a selection of a
// million rows opens at once; the footer comes from the selection's own
// aggregate, not from the rows.
#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QTableView>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QScrollBar;

namespace quorin::exporting {

class ExportSelection;

// "#,##0.00": two decimals, thousands separated by ",".
QString formatMoney(double value);
// The status column's text of a ZT value: "正常" for 0, "作废" for 1, the
// value itself otherwise.
QString statusText(const QVariant& zt);

// Where the preview's rows come from (an ExportSelection in the tool).
class PreviewSource {
public:
    virtual ~PreviewSource() = default;
    virtual qint64 rowCount() const = 0;
    virtual double dkseSum() const = 0;
    // Rows with RecordId > afterRecordId, in RecordId order. Each row holds
    // RecordId, PZMC, ZGMC, SPH, XH, SZMC, SMMC, NSRSBH, NSRMC, CZRQ, DKSE, ZT.
    virtual QVector<QVariantList> pageAfter(qint64 afterRecordId, int limit) = 0;
    // Rows from position `offset` on, in the same order.
    virtual QVector<QVariantList> pageAt(qint64 offset, int limit) = 0;
};

// The grid's rows: the total is known in advance, pages of rows are fetched
// on demand and a bounded number of them is kept.
class PreviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageSize = 200;
    static constexpr int kCachedPages = 40;

    explicit PreviewModel(PreviewSource& source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Field names and titles of the eleven columns, and their widths (0: the
    // grid's default).
    static const QStringList& fields();
    static const QStringList& titles();
    static int columnWidth(int column);

    // Pages read so far from the source (for the tests of lazy loading).
    int pagesFetched() const { return pagesFetched_; }

private:
    const QVector<QVariantList>* page(int pageNo) const;

    PreviewSource& source_;
    int rows_;
    mutable QHash<int, QVector<QVariantList>> pages_;
    mutable QList<int> recent_;              // most recently used last
    mutable QMap<int, qint64> lastIdOfPage_; // known page ends, for scrolling on
    mutable int pagesFetched_ = 0;
    mutable bool failed_ = false;
};

// The grid with its footer row under the columns; the footer follows the
// columns as they are scrolled sideways or resized.
class PreviewGrid : public QWidget {
    Q_OBJECT
public:
    explicit PreviewGrid(QWidget* parent = nullptr);
    QTableView* view() const { return view_; }
    // Footer texts by column, with their alignment; other columns stay empty.
    void setFooter(int column, const QString& text, Qt::Alignment alignment);
    QString footerText(int column) const { return footer_.value(column).first; }

private:
    class Footer;
    QTableView* view_;
    Footer* footerRow_;
    QScrollBar* hbar_;
    QMap<int, QPair<QString, Qt::Alignment>> footer_;
};

class TfrmSelectSPToExport : public QDialog {
    Q_OBJECT
public:
    // `mainWindow` is the window the preview is centred over when it is not
    // maximized; the caller sets the caption.
    explicit TfrmSelectSPToExport(QWidget* mainWindow = nullptr);
    ~TfrmSelectSPToExport() override;

    // Shows the rows of the selection.
    void SetDataSet(ExportSelection& selection);
    // Shows the rows of another source (kept by the caller).
    void setSource(PreviewSource& source);

    PreviewGrid* grid() const { return DBGrid; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void btnOKClick();

    QLabel* panelTop;
    QWidget* panelClient;
    PreviewGrid* DBGrid;
    QWidget* panelBottom;
    QPushButton* btnOK;
    std::unique_ptr<PreviewSource> ownedSource_;
    PreviewModel* model_ = nullptr;
};

} // namespace quorin::exporting
