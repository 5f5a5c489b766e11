-- Read-only tables common to every university of the workstation (ZelmarCCommon.mdb).
-- Declared types as in univ.sql.

-- Kinds of admission condition a major template may use. TJLX: 'T' a condition on the
-- examinee field named in ZDDH, 'N' the minimum-score condition, any other letter a
-- condition without a field (ZDDH then describes it).
CREATE TABLE T_ZYCSMBTJLX (
  TJDH     TEXT(16) COLLATE NOCASE NOT NULL,
  TJLX     TEXT(1),
  ZDDH     TEXT(64) COLLATE NOCASE,
  PRIMARY KEY (TJDH));

-- Texts shown for the result sjjg of the network exchange sjlx.
CREATE TABLE T_WLSJJG (
  sjlx     LONG INTEGER NOT NULL,
  sjjg     LONG INTEGER NOT NULL,
  JGSM     TEXT(255) COLLATE NOCASE,
  PRIMARY KEY (sjlx, sjjg));
