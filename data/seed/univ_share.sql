-- Rows of the shared database: the one state row, before the university's data is initialised.
-- Query periods in minutes (negative = off); image kinds: registration, examination, additional
-- form, photo.
INSERT INTO T_YXZT (YXDM, YXMC, ZDPCDM, DQPCDM, DQKLDM, DQJHXZ, GKLQZ, creation_time, yhm, yhkl,
                    cjtdyy, zytjtdyy, tjjltdyy, qttdyy, TXTDYYBZ, ZDXZZP, TDDXSDM, JYKSYSWJ,
                    ZDHTXZ, HTXZTXLX, XJXZZQ, SJXZZQ, zy_state_report, ZJXXSJ)
VALUES ('', '', '', '', '', '', '0', NULL, '', '',
        '01', '01', '01', '', '0', '1', '0', '1',
        '1', '0001', 10, 5, '0', 0);
