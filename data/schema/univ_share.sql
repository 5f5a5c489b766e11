-- The state a leader workstation shares between its client and its server program
-- (ZelmarCUnivShare.mdb); always opened under the shared-database lock. T_QBZYK, the
-- examinees' full preference lists, is built when the university's data is initialised.
-- Declared types as in univ.sql.

-- One row: the university, its office account and its options.
CREATE TABLE T_YXZT (
  YXDM            TEXT(16) COLLATE NOCASE,
  YXMC            TEXT(64) COLLATE NOCASE,
  ZDPCDM          BINARY TEXT(2),
  DQPCDM          BINARY TEXT(2),
  DQKLDM          BINARY TEXT(2),
  DQJHXZ          BINARY TEXT(2),
  GKLQZ           TEXT(1),
  creation_time   DATETIME REAL,
  yhm             TEXT(16) COLLATE NOCASE,
  yhkl            TEXT(144) COLLATE NOCASE,
  cjtdyy          BINARY TEXT(4),
  zytjtdyy        BINARY TEXT(4),
  tjjltdyy        BINARY TEXT(4),
  qttdyy          BINARY TEXT(4),
  TXTDYYBZ        TEXT(1),
  ZDXZZP          TEXT(1),
  TDDXSDM         TEXT(1),
  JYKSYSWJ        TEXT(1),
  ZDHTXZ          TEXT(1),
  HTXZTXLX        TEXT(4),
  XJXZZQ          LONG INTEGER,
  SJXZZQ          LONG INTEGER,
  zy_state_report TEXT(1),
  ZJXXSJ          DATETIME REAL);

-- Member accounts of the admission group.
CREATE TABLE T_ZYYHB (
  YHM      TEXT(16) COLLATE NOCASE NOT NULL,
  YHMS     TEXT(64) COLLATE NOCASE,
  ZT       TEXT(1),
  YHKL     TEXT(144) COLLATE NOCASE,
  XDMK     TEXT(1),
  XJHK     TEXT(1),
  PRIMARY KEY (YHM));

-- Work state of each member in each track.
CREATE TABLE T_ZYYHLQZTB (
  YHM      TEXT(16) COLLATE NOCASE NOT NULL,
  PCDM     BINARY TEXT(2) NOT NULL,
  KLDM     BINARY TEXT(2) NOT NULL,
  JHXZ     BINARY TEXT(2) NOT NULL,
  BH       LONG INTEGER,
  ZT       TEXT(1),
  PRIMARY KEY (YHM, PCDM, KLDM, JHXZ));
