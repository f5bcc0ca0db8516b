-- Local database of the issuing point, SQLite form.
-- Dates are integers of the form yyyymmdd, codes integers, amounts REAL,
-- names TEXT; the flags isExport, isUpLoad and ZT are 0 unless set.
-- Names keep the upper-case spelling the tools use; SQLite compares them
-- without regard to letter case, as Jet did.

-- Issued receipts, one row per line of a receipt.
CREATE TABLE VTKD_KJBGB (
    RecordId  INTEGER PRIMARY KEY,
    PZBM      INTEGER,          -- receipt type code
    PZMC      TEXT,             -- receipt type name
    ZGBM      INTEGER,          -- series code
    ZGMC      TEXT,             -- series name
    SBH       INTEGER,          -- receipt serial; with QYNM, XH, CZRQ identifies a row
    QYNM      INTEGER,          -- taxpayer's internal number
    XH        INTEGER,          -- line number within the receipt
    CZRQ      INTEGER,          -- operation date
    SPH       INTEGER,          -- receipt number; 0 = none, never exported
    NSRSBH    TEXT,             -- taxpayer identification number
    NSRMC     TEXT,             -- taxpayer name
    ZSPMBM    INTEGER,          -- tax-item code; without its last four digits the tax type
    SZBM      INTEGER,          -- tax-type code
    SZMC      TEXT,             -- tax-type name
    SMMC      TEXT,             -- tax-item name
    SXBM      INTEGER,
    SKSRLXBM  INTEGER,
    KSSL      REAL,             -- taxable quantity
    JSJE      REAL,             -- taxable amount
    SL        REAL,             -- rate
    YNSE      REAL,             -- tax due
    WXSPJMS   REAL,
    SPJMS     REAL,
    DJS       REAL,
    YJS       REAL,
    KPRID     INTEGER,          -- issuing operator
    YSJCBM    INTEGER,          -- budget level code
    SSQSRQ    INTEGER,          -- first day of the tax period
    SSZZRQ    INTEGER,          -- last day of the tax period
    KPRQ      INTEGER,          -- issue date
    DKSE      REAL,             -- tax amount issued
    ZT        INTEGER DEFAULT 0,   -- 0 normal, 1 void
    isUpLoad  INTEGER DEFAULT 0,
    isExport  INTEGER DEFAULT 0,
    ADDR      TEXT,
    JJXZBM    INTEGER,          -- economic nature code
    JJXZ      TEXT,
    ZSJGBM    INTEGER,          -- collecting tax office code
    ZSJGMC    TEXT
);
-- No index on the flags (isExport, isUpLoad, ZT): the selections match most
-- receipts and read the table in order, while every receipt the export marks
-- would have to move within such an index.
-- The join with the taxpayers.
CREATE INDEX IX_KJBGB_NSRSBH ON VTKD_KJBGB (NSRSBH);
-- The import's key look-up and the name fill-in.
CREATE INDEX IX_KJBGB_KEY ON VTKD_KJBGB (SBH, QYNM, XH, CZRQ);

-- Taxpayers, one row per NSRSBH.
CREATE TABLE VTKD_DJ_SWDJZB (
    NSRSBH    TEXT,
    QYMC      TEXT,             -- taxpayer name
    ADDR      TEXT,
    DEQY      INTEGER DEFAULT 0  -- 1: the receipt date is KPRQ, else CZRQ
);
CREATE INDEX IX_SWDJZB_NSRSBH ON VTKD_DJ_SWDJZB (NSRSBH);

-- This issuing unit.
CREATE TABLE VTKD_DJ_DZDW (
    QY_ID     TEXT
);

-- Code tables.
CREATE TABLE VTKD_BM_ZSPM (
    ZSPMBM    INTEGER,          -- tax-item or tax-type code
    ZSPM      TEXT
);
CREATE INDEX IX_BM_ZSPM ON VTKD_BM_ZSPM (ZSPMBM);

CREATE TABLE VTKD_BM_JJXZ (
    JJXZBM    INTEGER,
    JJXZ      TEXT
);
CREATE INDEX IX_BM_JJXZ ON VTKD_BM_JJXZ (JJXZBM);

CREATE TABLE VTKD_BM_SWJG (
    BM        INTEGER,
    MC        TEXT
);
CREATE INDEX IX_BM_SWJG ON VTKD_BM_SWJG (BM);
