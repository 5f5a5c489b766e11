-- The admission database of one university (ZelmarCUniv.mdb): every table but the examinee
-- tables T_TDD and T_TDKS, which are built when the university's data is initialised (their
-- score columns follow the code tables), and the detail tables T_KSHKCJ, T_KSJL and T_TJXX,
-- which the table builder creates from the office's recordsets on the first import.
--
-- Declared types (read back by the column-width registry and the table builder):
--   BINARY TEXT(n)        code column of n bytes = n/2 characters, right-aligned and padded
--                         with blanks; TEXT affinity, compared case-sensitively
--   TEXT(n) COLLATE NOCASE   text of at most n characters, compared ignoring case
--   TEXT COLLATE NOCASE, MEMO TEXT COLLATE NOCASE   text without a width
--   TEXT(1)               one-character flag or state, compared exactly
--   DOUBLE, DATETIME REAL (OLE day number), SHORT INTEGER, LONG INTEGER
-- Every key column is NOT NULL: SQLite would otherwise accept NULL keys, even repeated ones.
--
-- Codes that become parts of column names (score items CJXDM in GKCJX<code>, grade types
-- CJXLXDM in DJJH<type>) are plain NOCASE texts, never padded: a padded code would give a
-- column name with a blank, and SQLite column names ignore case anyway.

-- ---------------------------------------------------------------------------------------
-- Plan and tracks

CREATE TABLE T_JHK (
  PCDM     BINARY TEXT(2) NOT NULL,
  KLDM     BINARY TEXT(2) NOT NULL,
  JHXZ     BINARY TEXT(2) NOT NULL,
  TDDW     BINARY TEXT(6) NOT NULL,
  ZYDH     BINARY TEXT(4) NOT NULL,
  ZYDM     TEXT(16) COLLATE NOCASE,
  ZYMC     TEXT(64) COLLATE NOCASE,
  ZYLB     TEXT(8) COLLATE NOCASE,
  XZNX     TEXT(1),
  JHZXS    LONG INTEGER,
  SFSF     TEXT(1),
  TJSXBZ   MEMO TEXT COLLATE NOCASE,
  CZYHM    TEXT(16) COLLATE NOCASE,
  CSMBH    TEXT(16) COLLATE NOCASE,
  YTCES    LONG INTEGER,
  YXXH     LONG INTEGER,
  yxxckm   TEXT(255) COLLATE NOCASE,
  jzxckm   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (PCDM, KLDM, JHXZ, TDDW, ZYDH));

CREATE TABLE T_TDDW (
  PCDM     BINARY TEXT(2) NOT NULL,
  KLDM     BINARY TEXT(2) NOT NULL,
  JHXZ     BINARY TEXT(2) NOT NULL,
  TDDWDM   BINARY TEXT(6) NOT NULL,
  TDDWMC   TEXT(64) COLLATE NOCASE,
  CSMBH    TEXT(16) COLLATE NOCASE,
  PRIMARY KEY (PCDM, KLDM, JHXZ, TDDWDM));

CREATE TABLE T_KLJHXZZT (
  PCDM      BINARY TEXT(2) NOT NULL,
  KLDM      BINARY TEXT(2) NOT NULL,
  JHXZ      BINARY TEXT(2) NOT NULL,
  ZT        TEXT(1),
  DQTDDBH   LONG INTEGER,
  PXZDDH    TEXT(32) COLLATE NOCASE,
  ZDTDZY    TEXT(1),
  DQTDDWDM  BINARY TEXT(6),
  DQZYDH    BINARY TEXT(4),
  CLYJZYYHM TEXT(16) COLLATE NOCASE,
  PRIMARY KEY (PCDM, KLDM, JHXZ));

CREATE TABLE t_tddwcjx (
  pcdm     BINARY TEXT(2) NOT NULL,
  kldm     BINARY TEXT(2) NOT NULL,
  jhxz     BINARY TEXT(2) NOT NULL,
  tddw     BINARY TEXT(6) NOT NULL,
  cjxdm    TEXT(2) COLLATE NOCASE NOT NULL,
  PRIMARY KEY (pcdm, kldm, jhxz, tddw, cjxdm));

-- ---------------------------------------------------------------------------------------
-- Field catalogue and per-track layout

CREATE TABLE T_TDDZDSX (
  XH             TEXT(16) COLLATE NOCASE NOT NULL,
  ZDDH           TEXT(32) COLLATE NOCASE NOT NULL,
  ZDMC           TEXT(64) COLLATE NOCASE,
  DMK            TEXT(32) COLLATE NOCASE,
  BX             TEXT(1),
  rank_only      TEXT(1),
  ZDLX           TEXT(1),
  XSZFS          SHORT INTEGER,
  DYKD           SHORT INTEGER,
  WZSY800        SHORT INTEGER,
  QSKD800        SHORT INTEGER,
  WZSY1024       SHORT INTEGER,
  QSKD1024       SHORT INTEGER,
  WZSY1280       SHORT INTEGER,
  QSKD1280       SHORT INTEGER,
  WZSY1600       SHORT INTEGER,
  QSKD1600       SHORT INTEGER,
  WZSY800_rank   SHORT INTEGER,
  QSKD800_rank   SHORT INTEGER,
  WZSY1024_rank  SHORT INTEGER,
  QSKD1024_rank  SHORT INTEGER,
  WZSY1280_rank  SHORT INTEGER,
  QSKD1280_rank  SHORT INTEGER,
  WZSY1600_rank  SHORT INTEGER,
  QSKD1600_rank  SHORT INTEGER,
  PRIMARY KEY (XH));
CREATE UNIQUE INDEX ZDDHINDEX ON T_TDDZDSX (ZDDH);

CREATE TABLE T_TDDZDXHKD (
  PCDM     BINARY TEXT(2) NOT NULL,
  KLDM     BINARY TEXT(2) NOT NULL,
  JHXZ     BINARY TEXT(2) NOT NULL,
  ZDDH     TEXT(32) COLLATE NOCASE NOT NULL,
  WZSY     SHORT INTEGER,
  KD       SHORT INTEGER,
  DYWZ     SHORT INTEGER,
  DYKD     SHORT INTEGER,
  PRIMARY KEY (PCDM, KLDM, JHXZ, ZDDH));

-- ---------------------------------------------------------------------------------------
-- Parameter templates ("00000" is the default of both kinds and must exist)

CREATE TABLE T_TDDWCSMB (
  MBH              TEXT(16) COLLATE NOCASE NOT NULL,
  MBMC             TEXT(255) COLLATE NOCASE,
  JZCJZT           TEXT(1),
  JZCJBDS          MEMO TEXT COLLATE NOCASE,
  ZYJBZT           TEXT(1),
  ZYZYJBZT         TEXT(1),
  ZYTJZT           TEXT(1),
  zytj_low_prio    TEXT(1),
  rank_score_order SHORT INTEGER,
  rank_code        TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (MBH));

CREATE TABLE T_TDDWCSMBZYJCB (
  MBH      TEXT(16) COLLATE NOCASE NOT NULL,
  JCLX     TEXT(1) NOT NULL,
  XH       TEXT(1) NOT NULL,
  JCFS     LONG INTEGER,
  PRIMARY KEY (MBH, JCLX, XH));

CREATE TABLE T_ZYCSMB (
  MBH              TEXT(16) COLLATE NOCASE NOT NULL,
  MBMC             TEXT(255) COLLATE NOCASE,
  FJBJZT           TEXT(1),
  FJBJTJDH         TEXT(16) COLLATE NOCASE,
  FJBJCS           MEMO TEXT COLLATE NOCASE,
  QTTJZT           TEXT(1),
  QTTJBDS          MEMO TEXT COLLATE NOCASE,
  masked_rank_list TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (MBH));

CREATE TABLE T_ZYCSMBXZTJB (
  MBH      TEXT(16) COLLATE NOCASE NOT NULL,
  TJDH     TEXT(16) COLLATE NOCASE NOT NULL,
  DM       MEMO TEXT COLLATE NOCASE,
  PRIMARY KEY (MBH, TJDH));

CREATE TABLE T_ZYCSMBZDCJB (
  MBH      TEXT(16) COLLATE NOCASE NOT NULL,
  CJXZDDM  TEXT(32) COLLATE NOCASE NOT NULL,
  ZDCJ     DOUBLE,
  PRIMARY KEY (MBH, CJXZDDM));

-- ---------------------------------------------------------------------------------------
-- Rank scores and season parameters

CREATE TABLE t_rank_2_score (
  rank_code TEXT(16) COLLATE NOCASE NOT NULL,
  rank      TEXT(64) COLLATE NOCASE NOT NULL,
  score     DOUBLE);
CREATE UNIQUE INDEX IX_t_rank_2_score_code_rank ON t_rank_2_score (rank_code, rank);

CREATE TABLE t_common_params (
  rank_score_supported          TEXT(1),
  rank_perm_code_list           MEMO TEXT COLLATE NOCASE,
  user_rank_perm_code_list      MEMO TEXT COLLATE NOCASE,
  req_course_maskable_rank_list TEXT(255) COLLATE NOCASE,
  bmb_name                      TEXT(32) COLLATE NOCASE,
  tjb_name                      TEXT(32) COLLATE NOCASE,
  fjb_name                      TEXT(32) COLLATE NOCASE);

-- ---------------------------------------------------------------------------------------
-- Code tables, filled from the office's library package. A code column has the width of
-- the examinee column it decodes.

CREATE TABLE TD_BYLBDM (
  BYLBDM   BINARY TEXT(2) NOT NULL,
  BYLBMC   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (BYLBDM));

CREATE TABLE TD_CJXDM (
  CJXDM    TEXT(2) COLLATE NOCASE NOT NULL,
  CJXMC    TEXT(255) COLLATE NOCASE,
  CJXLXDM  TEXT(8) COLLATE NOCASE,
  PRIMARY KEY (CJXDM));

CREATE TABLE TD_CJXLXDM (
  CJXLXDM  TEXT(8) COLLATE NOCASE NOT NULL,
  CJXLXMC  TEXT(255) COLLATE NOCASE,
  CJXSM    LONG INTEGER,
  PRIMARY KEY (CJXLXDM));

CREATE TABLE td_djdm (
  cjxlxdm  TEXT(8) COLLATE NOCASE NOT NULL,
  cj       LONG INTEGER NOT NULL,
  dj       TEXT(32) COLLATE NOCASE,
  PRIMARY KEY (cjxlxdm, cj));

CREATE TABLE TD_DQDM (
  DQDM     BINARY TEXT(12) NOT NULL,
  DQMC     TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (DQDM));

CREATE TABLE TD_JHXZDM (
  JHXZDM   BINARY TEXT(2) NOT NULL,
  JHXZMC   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (JHXZDM));

CREATE TABLE TD_KLDM (
  KLDM     BINARY TEXT(2) NOT NULL,
  KLMC     TEXT(255) COLLATE NOCASE,
  jbkl     TEXT(32) COLLATE NOCASE,
  PRIMARY KEY (KLDM));

CREATE TABLE TD_KSLBDM (
  KSLBDM   BINARY TEXT(2) NOT NULL,
  KSLBMC   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (KSLBDM));

CREATE TABLE TD_KSLXDM (
  KSLXDM   BINARY TEXT(4) NOT NULL,
  KSLXMC   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (KSLXDM));

CREATE TABLE TD_LQFSDM (
  LQFSDM   BINARY TEXT(4) NOT NULL,
  LQFSMC   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (LQFSDM));

CREATE TABLE TD_MZDM (
  MZDM     BINARY TEXT(4) NOT NULL,
  MZMC     TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (MZDM));

CREATE TABLE TD_PCDM (
  PCDM     BINARY TEXT(2) NOT NULL,
  PCMC     TEXT(255) COLLATE NOCASE,
  gbpcdm   TEXT(8) COLLATE NOCASE,
  gbccdm   TEXT(8) COLLATE NOCASE,
  PRIMARY KEY (PCDM));

CREATE TABLE TD_TDYYDM (
  TDYYDM   BINARY TEXT(4) NOT NULL,
  TDYYMC   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (TDYYDM));

CREATE TABLE TD_TJJLDM (
  TJJLDM   BINARY TEXT(2) NOT NULL,
  TJJLMC   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (TJJLDM));

CREATE TABLE TD_WYYZDM (
  WYYZDM   BINARY TEXT(2) NOT NULL,
  WYYZMC   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (WYYZDM));

CREATE TABLE TD_XBDM (
  XBDM     BINARY TEXT(2) NOT NULL,
  XBMC     TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (XBDM));

CREATE TABLE TD_XTDWDM (
  XTDWDM   BINARY TEXT(6) NOT NULL,
  XTDWMC   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (XTDWDM));

CREATE TABLE TD_ZCDM (
  ZCDM     BINARY TEXT(4) NOT NULL,
  ZCMC     TEXT(255) COLLATE NOCASE,
  ZGF      DOUBLE,
  xdx      TEXT(1),
  PRIMARY KEY (ZCDM));

CREATE TABLE TD_ZYLBDM (
  ZYLBDM   LONG INTEGER NOT NULL,
  zylbmc   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (ZYLBDM));

CREATE TABLE TD_ZYSXDM (
  ZYSXDM   BINARY TEXT(4) NOT NULL,
  ZYSXNR   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (ZYSXDM));

-- Preference features: ZYTZ of an examinee holds several one-character codes.
CREATE TABLE TD_ZYTZDM (
  ZYTZDM   BINARY TEXT(2) NOT NULL,
  ZYTZMC   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (ZYTZDM));

CREATE TABLE TD_ZZMMDM (
  ZZMMDM   BINARY TEXT(4) NOT NULL,
  ZZMMMC   TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (ZZMMDM));

-- ---------------------------------------------------------------------------------------
-- Exchange and work tables

-- Results sent to the office: codes already left-trimmed for the office, so plain texts.
CREATE TABLE t_lqjg (
  ksh      TEXT(14) COLLATE NOCASE NOT NULL,
  lqzy     TEXT(2),
  tdyy     TEXT(2),
  tdyybz   TEXT(254) COLLATE NOCASE,
  kshg     TEXT(1),
  lqfs     TEXT(2),
  PRIMARY KEY (ksh));

CREATE TABLE T_SHJGK (
  PCDM     BINARY TEXT(2) NOT NULL,
  KLDM     BINARY TEXT(2) NOT NULL,
  JHXZ     BINARY TEXT(2) NOT NULL,
  KSH      TEXT(14) COLLATE NOCASE NOT NULL,
  SHJG     TEXT(1),
  BZ       TEXT(254) COLLATE NOCASE,
  PRIMARY KEY (PCDM, KLDM, JHXZ, KSH));
CREATE INDEX IX_T_SHJGK_KSH ON T_SHJGK (KSH);

CREATE TABLE T_JHXG (
  XGNUM    DOUBLE NOT NULL,
  PCDM     BINARY TEXT(2) NOT NULL,
  KLDM     BINARY TEXT(2) NOT NULL,
  JHXZ     BINARY TEXT(2) NOT NULL,
  TDDW     BINARY TEXT(6) NOT NULL,
  ZYDH     BINARY TEXT(4) NOT NULL,
  ZYMC     TEXT(64) COLLATE NOCASE,
  XZNX     TEXT(1),
  YZXS     DOUBLE,
  XGZXS    DOUBLE,
  SFSF     TEXT(1),
  TJSJ     DATETIME REAL,
  PRIMARY KEY (XGNUM, PCDM, KLDM, JHXZ, TDDW, ZYDH));

-- Sent as a recordset: unit and major codes already left-trimmed.
CREATE TABLE t_jhxg_report (
  pcdm     TEXT(1),
  kldm     TEXT(1),
  jhxz     TEXT(1),
  tddw     TEXT(3),
  zydh     TEXT(2),
  zymc     TEXT(64) COLLATE NOCASE,
  xznx     TEXT(1),
  xgzxs    DOUBLE,
  sfsf     TEXT(1));

CREATE TABLE T_PJTD (
  XH         DOUBLE NOT NULL,
  KSH        TEXT(14) COLLATE NOCASE NOT NULL,
  XM         TEXT(64) COLLATE NOCASE,
  CJ         DOUBLE,
  PCDM       BINARY TEXT(2),
  KLDM       BINARY TEXT(2),
  JHXZ       BINARY TEXT(2),
  TDDW       BINARY TEXT(6),
  TDZY       TEXT(1),
  BZ         TEXT(254) COLLATE NOCASE,
  error_code TEXT(1),
  TJSJ       DATETIME REAL,
  PRIMARY KEY (XH, KSH));

CREATE TABLE t_pjtd_report (
  ksh      TEXT(14) COLLATE NOCASE,
  xm       TEXT(64) COLLATE NOCASE,
  cj       DOUBLE,
  pcdm     TEXT(1),
  kldm     TEXT(1),
  jhxz     TEXT(1),
  tddw     TEXT(3),
  tdzy     TEXT(1),
  bz       TEXT(254) COLLATE NOCASE);

-- Mail: XXLX '1' received, '2' sent; XH numbers the mails of one box.
CREATE TABLE T_XXJH (
  XXLX     TEXT(1) NOT NULL,
  XH       LONG INTEGER NOT NULL,
  SJ       DATETIME REAL,
  YD       TEXT(1),
  SFJR     MEMO TEXT COLLATE NOCASE,
  ZT       TEXT(255) COLLATE NOCASE,
  ZW       MEMO TEXT COLLATE NOCASE,
  PRIMARY KEY (XXLX, XH));

CREATE TABLE t_yxdrcj (
  ksh      TEXT(14) COLLATE NOCASE NOT NULL,
  xm       TEXT(64) COLLATE NOCASE,
  yxdrcj   DOUBLE,
  PRIMARY KEY (ksh));

CREATE TABLE T_ZYYHYJB (
  PCDM      BINARY TEXT(2) NOT NULL,
  KLDM      BINARY TEXT(2) NOT NULL,
  JHXZ      BINARY TEXT(2) NOT NULL,
  KSH       TEXT(14) COLLATE NOCASE NOT NULL,
  KSZT      TEXT(1),
  TDYYDM    BINARY TEXT(4),
  BZ        TEXT(254) COLLATE NOCASE,
  SHJG      TEXT(1),
  CLYJZYYHM TEXT(16) COLLATE NOCASE,
  PRIMARY KEY (PCDM, KLDM, JHXZ, KSH));
CREATE INDEX IX_T_ZYYHYJB_KSH ON T_ZYYHYJB (KSH);

CREATE TABLE t_contact_info (
  tel1     TEXT(30) COLLATE NOCASE,
  tel2     TEXT(30) COLLATE NOCASE,
  tel3     TEXT(30) COLLATE NOCASE,
  email    TEXT(64) COLLATE NOCASE,
  addr     TEXT(255) COLLATE NOCASE);

-- Font heights are signed heights in pixels at 96 dots per inch; HeaderHeight is the row height.
CREATE TABLE t_print_tdd (
  TitleFontName   TEXT(32) COLLATE NOCASE,
  TitleFontHeight DOUBLE,
  TableFontName   TEXT(32) COLLATE NOCASE,
  TableFontHeight DOUBLE,
  HeaderHeight    DOUBLE);

-- Statistics report tables: every column is text.
CREATE TABLE bmxx (
  xm       TEXT(64) COLLATE NOCASE,
  xmmc     TEXT(255) COLLATE NOCASE,
  rs       TEXT(32) COLLATE NOCASE,
  szbl     TEXT(32) COLLATE NOCASE);

CREATE TABLE cjxx (
  xm       TEXT(64) COLLATE NOCASE,
  fsd      TEXT(64) COLLATE NOCASE,
  rs       TEXT(64) COLLATE NOCASE,
  szbl     TEXT(64) COLLATE NOCASE);

CREATE TABLE zyxx (
  xm       TEXT(64) COLLATE NOCASE,
  zymc     TEXT(30) COLLATE NOCASE,
  jhrs     TEXT(32) COLLATE NOCASE,
  bk_lqrs  TEXT(32) COLLATE NOCASE,
  bl       TEXT(32) COLLATE NOCASE);
