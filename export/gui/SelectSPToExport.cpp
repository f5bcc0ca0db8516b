/*
 * A read-only preview dialog for the rows of an ExportSelection, with a totals footer under the
 * grid. SelectionSource adapts the selection to PreviewSource, and PreviewModel reads rows from it
 * lazily, one page at a time, keeping only a few pages cached. PreviewGrid stacks a QTableView, a
 * painted footer row aligned to the view's columns, and a separate horizontal scroll bar that
 * mirrors the view's own. Each call to setSource builds a new model, sets the column widths and
 * fills the footer with the row count and the DKSE sum; showing the dialog copies its title into
 * the top banner.
 */
#include "SelectSPToExport.h"

#include "ExportSelection.h"
#include "RunGuarded.h"
#include "ToolStartup.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>

namespace quorin::exporting {

// Formats with two decimals and a comma every three integer digits: -1234567.891 gives
// "1234567.89", commas go in at index 4 and then index 1, and the result is "-1,234,567.89".
QString formatMoney(double value) {
    QString digits = QString::number(std::fabs(value), 'f', 2);
    // The sign is dropped when the value rounds to zero, so -0.004 shows as "0.00" rather than
    // "-0.00".
    const bool negative = value < 0 && digits != QLatin1String("0.00");
    const qsizetype point = digits.indexOf(u'.');
    // Inserting from the right first keeps the earlier indices valid; the loop stops at i > 0, so
    // no comma is ever placed before the first digit.
    for (qsizetype i = point - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

// Null shows as empty, the codes "0" and "1" get their fixed labels, and any other value is shown
// as it stands.
QString statusText(const QVariant& zt) {
    if (zt.isNull())
        return QString();
    const QString text = zt.toString();
    if (text == QLatin1String("0"))
        return QStringLiteral("正常");
    if (text == QLatin1String("1"))
        return QStringLiteral("作废");
    return text;
}

// ---------------------------------------------------------------------------
// Rows of a selection

namespace {

// The order must match fields(), titles() and columnWidth(); each source row holds RecordId at
// index 0, so column c reads value c + 1.
enum Column { colPZMC, colZGMC, colSPH, colXH, colSZMC, colSMMC, colNSRSBH, colNSRMC, colCZRQ, colDKSE, colZT };

// Lets PreviewModel page through an ExportSelection without depending on it directly; every call
// is forwarded unchanged.
class SelectionSource : public PreviewSource {
public:
    explicit SelectionSource(ExportSelection& selection) : selection_(selection) {}
    qint64 rowCount() const override { return selection_.rowCount(); }
    double dkseSum() const override { return selection_.dkseSum(); }
    QVector<QVariantList> pageAfter(qint64 afterRecordId, int limit) override {
        return selection_.fetchPreviewPage(afterRecordId, limit);
    }
    QVector<QVariantList> pageAt(qint64 offset, int limit) override {
        return selection_.fetchPreviewPageAt(offset, limit);
    }

private:
    // Only a reference is held, so the selection must outlive this source and any model built on
    // it.
    ExportSelection& selection_;
};

// These columns are right-aligned in the grid; ZT is handled separately and centred.
bool isNumberColumn(int column) {
    return column == colSPH || column == colXH || column == colCZRQ || column == colDKSE;
}

} // namespace

// ---------------------------------------------------------------------------
// Model

PreviewModel::PreviewModel(PreviewSource& source, QObject* parent)
    : QAbstractTableModel(parent), source_(source),
      rows_(static_cast<int>(std::clamp<qint64>(source.rowCount(), 0, INT_MAX))) {}

// Field names in Column order.
const QStringList& PreviewModel::fields() {
    static const QStringList fields{QStringLiteral("PZMC"),   QStringLiteral("ZGMC"),  QStringLiteral("SPH"),
                                    QStringLiteral("XH"),     QStringLiteral("SZMC"),  QStringLiteral("SMMC"),
                                    QStringLiteral("NSRSBH"), QStringLiteral("NSRMC"), QStringLiteral("CZRQ"),
                                    QStringLiteral("DKSE"),   QStringLiteral("ZT")};
    return fields;
}

const QStringList& PreviewModel::titles() {
    static const QStringList titles{
        QStringLiteral("票证名称"),     QStringLiteral("字轨名称"),   QStringLiteral("税票号码"),
        QStringLiteral("序号"),         QStringLiteral("税种名称"),   QStringLiteral("税目名称"),
        QStringLiteral("纳税人是别号"), QStringLiteral("纳税人名称"), QStringLiteral("操作日期"),
        QStringLiteral("代开税额"),     QStringLiteral("状态")};
    return titles;
}

// A width of 0, as for ZT, tells setSource to leave that column's default width; any index outside
// 0..10 also gives 0.
int PreviewModel::columnWidth(int column) {
    static const int widths[] = {142, 112, 71, 49, 123, 104, 110, 107, 98, 83, 0};
    return column >= 0 && column < 11 ? widths[column] : 0;
}

// rows_ is fixed when the model is built, so later changes to the selection only show up once a
// new model is set.
int PreviewModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int PreviewModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 11; }

Qt::ItemFlags PreviewModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Only the 11 horizontal sections get titles and alignment; everything else falls back to the base
// class.
QVariant PreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= 11)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return titles().at(section);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(section == colZT ? Qt::Alignment(Qt::AlignCenter)
                                                    : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return QVariant();
}

// Alignment is answered without touching the data; display values come from the cached page that
// holds the row.
QVariant PreviewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= 11)
        return QVariant();
    const int column = index.column();
    if (role == Qt::TextAlignmentRole) {
        if (column == colZT)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return QVariant::fromValue(isNumberColumn(column) ? Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter)
                                                          : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    // Row r lives in page r / kPageSize at position r % kPageSize; a short or failed page gives
    // empty cells.
    const QVector<QVariantList>* rows = page(index.row() / kPageSize);
    const int within = index.row() % kPageSize;
    if (!rows || within >= rows->size())
        return QVariant();
    const QVariant value = rows->at(within).value(column + 1); // RecordId comes first
    // DKSE uses the same money format as the footer's sum.
    if (column == colDKSE)
        return value.isNull() ? QString() : formatMoney(value.toDouble());
    if (column == colZT)
        return statusText(value);
    return value.isNull() ? QString() : value.toString();
}

// Returns the cached rows of a page, or fetches and caches them, or returns null once any fetch
// has failed.
const QVector<QVariantList>* PreviewModel::page(int pageNo) const {
    auto found = pages_.find(pageNo);
    if (found != pages_.end()) {
        // Moving the page to the end of recent_ keeps it as the most recently used, so eviction
        // takes the oldest page first.
        recent_.removeOne(pageNo);
        recent_.append(pageNo);
        return &found.value();
    }
    if (failed_)
        return nullptr;
    QVector<QVariantList> rows;
    try {
        // Page 0 is read after RecordId -1; a later page whose previous page's last RecordId is
        // known continues after that id; otherwise, for example after scrolling far down, it is
        // read by row offset.
        const auto before = lastIdOfPage_.constFind(pageNo - 1);
        if (pageNo == 0)
            rows = source_.pageAfter(-1, kPageSize);
        else if (before != lastIdOfPage_.constEnd())
            rows = source_.pageAfter(before.value(), kPageSize);
        else
            rows = source_.pageAt(qint64(pageNo) * kPageSize, kPageSize);
    } catch (const std::exception& e) {
        // Reported once; the grid then shows empty rows instead of asking again
        // on every repaint.
        failed_ = true;
        // The text is copied out because the exception does not outlive the catch block, and the
        // box is queued so it does not open inside data() or a repaint.
        const std::string text = e.what();
        QMetaObject::invokeMethod(
            qApp, [text] { quorin::gui::showException(std::runtime_error(text)); }, Qt::QueuedConnection);
        return nullptr;
    }
    ++pagesFetched_;
    // An empty page records no last id, so the page after it is read by offset.
    if (!rows.isEmpty())
        lastIdOfPage_.insert(pageNo, rows.last().value(0).toLongLong());
    // Evicting before inserting keeps at most kCachedPages pages in the cache.
    while (recent_.size() >= kCachedPages)
        pages_.remove(recent_.takeFirst());
    recent_.append(pageNo);
    // The caller reads the rows at once, before another page() call can change the cache.
    return &pages_.insert(pageNo, std::move(rows)).value();
}

// ---------------------------------------------------------------------------
// Grid with footer

class PreviewGrid::Footer : public QWidget {
public:
    explicit Footer(PreviewGrid* grid) : QWidget(grid), grid_(grid) {
        setObjectName(QStringLiteral("DBGridFooter"));
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Base);
    }

protected:
    // Draws the top and bottom border lines, then a separator and the stored text for each visible
    // column, placed where the header section currently sits.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QTableView* view = grid_->view_;
        const QHeaderView* header = view->horizontalHeader();
        // sectionViewportPosition already includes the horizontal scroll, so only the frame and
        // any vertical header need adding.
        const int left =
            view->frameWidth() + (view->verticalHeader()->isVisible() ? view->verticalHeader()->width() : 0);
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(0, 0, width(), 0);
        p.drawLine(0, height() - 1, width(), height() - 1);
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c))
                continue;
            const int x = left + header->sectionViewportPosition(c);
            const int w = header->sectionSize(c);
            // Columns scrolled fully out of view are skipped.
            if (x + w < 0 || x > width())
                continue;
            p.setPen(palette().color(QPalette::Mid));
            p.drawLine(x + w - 1, 0, x + w - 1, height());
            const auto text = grid_->footer_.constFind(c);
            if (text == grid_->footer_.constEnd())
                continue;
            p.setPen(palette().color(QPalette::Text));
            // The text is inset 3 pixels on each side of the column.
            p.drawText(QRect(x + 3, 0, w - 6, height()), int(text.value().second), text.value().first);
        }
    }

private:
    PreviewGrid* grid_;
};

PreviewGrid::PreviewGrid(QWidget* parent) : QWidget(parent) {
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("DBGridView"));
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setWordWrap(false);
    view_->verticalHeader()->hide();
    // The view's rows and the footer share this height, so the footer reads like one more row.
    const int rowHeight = fontMetrics().height() + 6;
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(rowHeight);
    view_->horizontalHeader()->setHighlightSections(false);
    view_->horizontalHeader()->setStretchLastSection(false);

    footerRow_ = new Footer(this);
    // Two extra pixels leave room for the top and bottom border lines.
    footerRow_->setFixedHeight(rowHeight + 2);

    // The grid's own sideways scroll bar sits below the footer.
    hbar_ = new QScrollBar(Qt::Horizontal, this);
    hbar_->setObjectName(QStringLiteral("DBGridScrollBar"));
    QScrollBar* inner = view_->horizontalScrollBar();
    // The outer bar copies the range and steps of the view's hidden bar and is shown only when
    // there is something to scroll.
    connect(inner, &QScrollBar::rangeChanged, this, [this, inner](int min, int max) {
        hbar_->setRange(min, max);
        hbar_->setPageStep(inner->pageStep());
        hbar_->setSingleStep(inner->singleStep());
        hbar_->setVisible(max > min);
    });
    // Each bar sets the other; setValue emits only when the value changes, so the pair does not
    // loop.
    connect(inner, &QScrollBar::valueChanged, hbar_, &QScrollBar::setValue);
    connect(hbar_, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    // The footer is repainted whenever scrolling or column sizes move the sections it is aligned
    // to.
    connect(inner, &QScrollBar::valueChanged, footerRow_, qOverload<>(&QWidget::update));
    connect(view_->horizontalHeader(), &QHeaderView::sectionResized, footerRow_, qOverload<>(&QWidget::update));
    connect(view_->horizontalHeader(), &QHeaderView::geometriesChanged, footerRow_, qOverload<>(&QWidget::update));
    hbar_->setVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_, 1);
    layout->addWidget(footerRow_);
    layout->addWidget(hbar_);
}

// Replaces any earlier text for that column.
void PreviewGrid::setFooter(int column, const QString& text, Qt::Alignment alignment) {
    footer_.insert(column, {text, alignment});
    footerRow_->update();
}

// ---------------------------------------------------------------------------
// Window

TfrmSelectSPToExport::TfrmSelectSPToExport(QWidget* mainWindow) : QDialog(mainWindow) {
    setObjectName(QStringLiteral("frmSelectSPToExport"));
    setFont(startup::chineseFont(13));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    // The banner's text is set from the window title in FormShow.
    panelTop = new QLabel(this);
    panelTop->setObjectName(QStringLiteral("panelTop"));
    panelTop->setFixedHeight(41);
    panelTop->setAlignment(Qt::AlignCenter);
    panelTop->setFont(startup::chineseFont(16, true));
    panelTop->setFrameShape(QFrame::Panel);
    panelTop->setFrameShadow(QFrame::Raised);

    panelClient = new QWidget(this);
    panelClient->setObjectName(QStringLiteral("panelClient"));
    DBGrid = new PreviewGrid(panelClient);
    DBGrid->setObjectName(QStringLiteral("DBGrid"));
    DBGrid->setFont(startup::chineseFont(13));
    auto* clientLayout = new QVBoxLayout(panelClient);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->addWidget(DBGrid);

    panelBottom = new QFrame(this);
    panelBottom->setObjectName(QStringLiteral("panelBottom"));
    panelBottom->setFixedHeight(41);
    // As the default button, Enter accepts the dialog.
    btnOK = new QPushButton(QStringLiteral("确定(&O)"), panelBottom);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setFixedSize(75, 25);
    btnOK->setDefault(true);
    auto* bottomLayout = new QHBoxLayout(panelBottom);
    bottomLayout->setContentsMargins(8, 8, 8, 8);
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(btnOK, 0, Qt::AlignTop);
    connect(btnOK, &QPushButton::clicked, this, &TfrmSelectSPToExport::btnOKClick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panelTop);
    layout->addWidget(panelClient, 1);
    layout->addWidget(panelBottom);

    // Maximized when shown; centred over the main window otherwise.
    resize(800, 600);
    // Without a main window the dialog keeps the position the window system gives it.
    if (mainWindow) {
        const QRect r = mainWindow->frameGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
    setWindowState(windowState() | Qt::WindowMaximized);
}

TfrmSelectSPToExport::~TfrmSelectSPToExport() {
    // The model refers to the source: let it go first.
    DBGrid->view()->setModel(nullptr);
    delete model_;
}

// The new source replaces any earlier one; the selection must stay alive as long as the dialog can
// read from it.
void TfrmSelectSPToExport::SetDataSet(ExportSelection& selection) {
    ownedSource_ = std::make_unique<SelectionSource>(selection);
    setSource(*ownedSource_);
}

void TfrmSelectSPToExport::setSource(PreviewSource& source) {
    QTableView* view = DBGrid->view();
    // The new model is attached before the old one is deleted, so the view never holds a freed
    // model.
    PreviewModel* old = model_;
    model_ = new PreviewModel(source);
    view->setModel(model_);
    delete old;
    // Columns whose width is 0 keep the view's default.
    for (int c = 0; c < model_->columnCount(); ++c)
        if (const int w = PreviewModel::columnWidth(c))
            view->setColumnWidth(c, w);
    // Column 0 gets the label, column 1 the total row count and column 9 (DKSE) the sum, all taken
    // from the source rather than from loaded pages.
    DBGrid->setFooter(0, QStringLiteral("共"), Qt::AlignCenter);
    DBGrid->setFooter(1, QString::number(source.rowCount()), Qt::AlignCenter);
    DBGrid->setFooter(9, formatMoney(source.dkseSum()), Qt::AlignRight | Qt::AlignVCenter);
    // Selecting the first cell fetches page 0 straight away; an empty selection leaves nothing
    // selected.
    if (model_->rowCount() > 0)
        view->setCurrentIndex(model_->index(0, 0));
}

// The banner is filled before the base class shows the dialog, so the title must be set before
// show.
void TfrmSelectSPToExport::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TfrmSelectSPToExport::FormShow() { panelTop->setText(windowTitle()); }

void TfrmSelectSPToExport::btnOKClick() {
    // Any exception from accepting goes to the application's error box and the dialog stays open.
    quorin::gui::runGuarded(this, [this] { accept(); });
}

} // namespace quorin::exporting
