-- Rows of a fresh admission database.

-- Default templates: baseline = the delivery score, score first between preferences and
-- between majors, automatic adjustment for examinees who accept it; no extra comparison and
-- no admission condition for majors.
INSERT INTO T_TDDWCSMB (MBH, MBMC, JZCJZT, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio,
                        rank_score_order, rank_code)
VALUES ('00000', '缺省投档单位参数模板', '1', 'TDCJ', '2', '2', '1', '0', 1, '');

INSERT INTO T_ZYCSMB (MBH, MBMC, FJBJZT, FJBJTJDH, FJBJCS, QTTJZT, QTTJBDS, masked_rank_list)
VALUES ('00000', '缺省专业参数模板', '0', '', '', '0', '', '');

-- Season parameters until the office's library package replaces them.
INSERT INTO t_common_params (rank_score_supported, rank_perm_code_list, user_rank_perm_code_list,
                             req_course_maskable_rank_list, bmb_name, tjb_name, fjb_name)
VALUES ('0', '', '', '', '报名表', '体检表', '附加表');

-- Print settings: 16-point title, 9-point table, 20-pixel rows (heights at 96 dots per inch).
INSERT INTO t_print_tdd (TitleFontName, TitleFontHeight, TableFontName, TableFontHeight, HeaderHeight)
VALUES ('宋体', -21, '宋体', -12, 20);

-- Field catalogue: the fixed examinee fields (score-item and grade fields are added from the
-- code tables). Each field lists its width in pixels at 96 dots per inch on screens of 1024
-- and wider, and the smallest screen class (0 = 800, 1 = 1024, 2 = 1280, 3 = 1600; 9 = never)
-- from which it is shown by default, without and with rank scores. Positions follow `ord`
-- among the fields shown in a class; 800-class widths are four fifths (but the row number and
-- the examinee number keep the base width, so that they stay readable whole), 1600-class
-- widths six fifths of the base width. The base widths hold the caption and a full value in
-- the windows' 9-point font.
CREATE TEMP TABLE seed_fields (
  ord INTEGER, zddh TEXT, zdmc TEXT, dmk TEXT, bx TEXT, rank_only TEXT, zdlx TEXT,
  xszfs INTEGER, kd INTEGER, cls INTEGER, cls_rank INTEGER);

INSERT INTO seed_fields VALUES
  ( 1, 'KSXH',       '序号',             '',          '1', '0', 'I',   6,  60, 0, 0),
  ( 2, 'KSH',        '考生号',           '',          '1', '0', 'K',  14, 125, 0, 0),
  ( 3, 'XM',         '姓名',             '',          '1', '0', 'X',  64,  70, 0, 0),
  ( 4, 'XBDM',       '性别',             'TD_XBDM',   '0', '0', 'C',   8,  40, 1, 1),
  ( 5, 'CJ',         '总分',             '',          '0', '0', 'N',  15,  70, 0, 0),
  ( 6, 'TDCJ',       '投档成绩',         '',          '0', '0', 'N',  15,  60, 1, 1),
  ( 7, 'ZYYTJZCJ',   '基准成绩',         '',          '1', '0', 'J',  18,  60, 0, 0),
  ( 8, 'ZYYTDXJZCJ', '等效基准成绩',     '',          '0', '0', 'J',  18,  85, 2, 2),
  ( 9, 'ZYYTDJ',     '基准等级成绩',     '',          '0', '1', 'J',  64,  90, 9, 1),
  (10, 'ZYYTFJCJ',   '附加比较值',       '',          '0', '0', 'A',  15,  70, 3, 3),
  (11, 'ZYYTFJDJ',   '附加比较等级成绩', '',          '0', '1', 'J',  64, 105, 9, 3),
  (12, 'TDZY',       '投档志愿',         '',          '0', '0', 'A',   1,  60, 1, 1),
  (13, 'DQTDDW',     '投档单位',         '',          '0', '0', 'W',  64, 100, 0, 0),
  (14, 'LQZY',       '预录取专业',       '',          '1', '0', 'Z',  64, 120, 0, 0),
  (15, 'YTZY',       '预投专业',         '',          '0', '0', 'Z',  64, 120, 2, 2),
  (16, 'TDYYDM',     '退档原因',         'TD_TDYYDM', '0', '0', 'C',  64, 100, 1, 1),
  (17, 'BZ',         '备注',             '',          '0', '0', 'S', 254, 150, 2, 2),
  (18, 'ZYDH1',      '第一专业',         '',          '0', '0', 'Z',  64, 120, 1, 1),
  (19, 'ZYDH2',      '第二专业',         '',          '0', '0', 'Z',  64, 120, 1, 1),
  (20, 'ZYDH3',      '第三专业',         '',          '0', '0', 'Z',  64, 120, 2, 2),
  (21, 'ZYDH4',      '第四专业',         '',          '0', '0', 'Z',  64, 120, 3, 3),
  (22, 'ZYDH5',      '第五专业',         '',          '0', '0', 'Z',  64, 120, 3, 3),
  (23, 'ZYDH6',      '第六专业',         '',          '0', '0', 'Z',  64, 120, 3, 3),
  (24, 'ZYZYTJ',     '专业调剂',         '',          '0', '0', 'D',   1,  60, 1, 1),
  (25, 'ZYTJFC',     '调剂服从',         '',          '0', '0', 'F',  80, 100, 3, 3),
  (26, 'ZYHG',       '专业限制合格',     '',          '0', '0', 'Y',   1,  85, 2, 2),
  (27, 'TJHG',       '体检合格',         '',          '0', '0', 'Y',   1,  60, 2, 2),
  (28, 'ZYSX',       '体检受限',         '',          '0', '0', 'H',  20,  80, 3, 3),
  (29, 'TJJLDM',     '体检结论',         'TD_TJJLDM', '0', '0', 'C',  32,  60, 3, 3),
  (30, 'SDBZ',       '锁定',             '',          '0', '0', 'Y',   1,  40, 3, 3),
  (31, 'KSZT',       '考生状态',         '',          '0', '0', 'A',   1,  60, 9, 9),
  (32, 'LQFS',       '录取方式',         'TD_LQFSDM', '0', '0', 'C',  32,  60, 9, 9),
  (33, 'MZDM',       '民族',             'TD_MZDM',   '0', '0', 'C',  16,  50, 9, 9),
  (34, 'ZZMMDM',     '政治面貌',         'TD_ZZMMDM', '0', '0', 'C',  16,  60, 9, 9),
  (35, 'KSLBDM',     '考生类别',         'TD_KSLBDM', '0', '0', 'C',  16,  60, 9, 9),
  (36, 'BYLBDM',     '毕业类别',         'TD_BYLBDM', '0', '0', 'C',  16,  60, 9, 9),
  (37, 'KSLXDM',     '考试类型',         'TD_KSLXDM', '0', '0', 'C',  16,  60, 9, 9),
  (38, 'WYYZDM',     '外语语种',         'TD_WYYZDM', '0', '0', 'C',  16,  60, 9, 9),
  (39, 'DQDM',       '地区',             'TD_DQDM',   '0', '0', 'C',  64,  80, 9, 9),
  (40, 'XTDW',       '系统单位',         'TD_XTDWDM', '0', '0', 'C',  64,  80, 9, 9),
  (41, 'ZKZH',       '准考证号',         '',          '0', '0', 'S',   9,  80, 9, 9),
  (42, 'CSNY',       '出生日期',         '',          '0', '0', 'A',  10,  70, 9, 9),
  (43, 'ZXDM',       '中学代码',         '',          '0', '0', 'S',   9,  60, 9, 9),
  (44, 'ZXMC',       '中学名称',         '',          '0', '0', 'S',  30, 120, 9, 9),
  (45, 'HKDJ',       '会考等级',         '',          '0', '0', 'S',   1,  60, 9, 9),
  (46, 'BMDW',       '报名单位',         '',          '0', '0', 'S',   4,  60, 9, 9),
  (47, 'KSTZ',       '考生特征',         '',          '0', '0', 'S',  10,  60, 9, 9),
  (48, 'SFZH',       '身份证号',         '',          '0', '0', 'S',  18, 130, 9, 9),
  (49, 'JTDZ',       '家庭地址',         '',          '0', '0', 'S', 128, 200, 9, 9),
  (50, 'YZBM',       '邮政编码',         '',          '0', '0', 'S',   6,  60, 9, 9),
  (51, 'LXDH',       '联系电话',         '',          '0', '0', 'S',  30,  90, 9, 9),
  (52, 'HKKH',       '会考考号',         '',          '0', '0', 'S',  12,  80, 9, 9),
  (53, 'KSTC',       '考生特长',         '',          '0', '0', 'S',  64, 120, 9, 9),
  (54, 'KSJLHCF',    '奖励或处分',       '',          '0', '0', 'S', 100, 150, 9, 9),
  (55, 'WYKS',       '外语口试',         '',          '0', '0', 'Y',   1,  60, 9, 9),
  (56, 'ZSYJ',       '招办意见',         '',          '0', '0', 'S', 200, 150, 9, 9),
  (57, 'SJR',        '收件人',           '',          '0', '0', 'S',  12,  60, 9, 9),
  (58, 'YSJZDM',     '招办附加代码',     '',          '0', '0', 'S',   2,  85, 9, 9),
  (59, 'WYTL',       '外语听力',         '',          '0', '0', 'Y',   1,  60, 9, 9),
  (60, 'PCDM',       '批次',             'TD_PCDM',   '0', '0', 'C',  32,  60, 9, 9),
  (61, 'KLDM',       '科类',             'TD_KLDM',   '0', '0', 'C',  32,  60, 9, 9),
  (62, 'JHXZ',       '计划性质',         'TD_JHXZDM', '0', '0', 'C',  32,  60, 9, 9),
  (63, 'TDDW',       '原投档单位代码',   '',          '0', '0', 'A',   3,  95, 9, 9),
  (64, 'TZCJ',       '附加成绩',         '',          '0', '0', 'N',  15,  60, 9, 9),
  (65, 'ZGF',        '照顾分',           '',          '0', '0', 'N',  15,  50, 9, 9),
  (66, 'YXDRCJ',     '特殊成绩',         '',          '0', '0', 'N',  15,  60, 9, 9),
  (67, 'TDDWDM1',    '第一志愿投档单位', '',          '0', '0', 'A',   3, 105, 9, 9),
  (68, 'TDDWDM2',    '第二志愿投档单位', '',          '0', '0', 'A',   3, 105, 9, 9),
  (69, 'TDDWDM3',    '第三志愿投档单位', '',          '0', '0', 'A',   3, 105, 9, 9),
  (70, 'TDDWDM4',    '第四志愿投档单位', '',          '0', '0', 'A',   3, 105, 9, 9),
  (71, 'TDDWDM5',    '第五志愿投档单位', '',          '0', '0', 'A',   3, 105, 9, 9),
  (72, 'TDDWDM6',    '第六志愿投档单位', '',          '0', '0', 'A',   3, 105, 9, 9),
  (73, 'ZYTZ',       '志愿特征',         'TD_ZYTZDM', '0', '0', 'T',  64,  60, 9, 9),
  (74, 'DXTJ',       '定向调剂',         '',          '0', '0', 'Y',   1,  60, 9, 9),
  (75, 'BH',         '投档单编号',       '',          '0', '0', 'B',  10,  70, 9, 9),
  (76, 'ZYYTDJPX',   '基准等级分',       '',          '0', '1', 'A',  15,  70, 9, 9),
  (77, 'ZYYTDJLX',   '基准等级组合',     '',          '0', '1', 'A',  32,  85, 9, 9),
  (78, 'ZYYTFJDJLX', '附加比较等级组合', '',          '0', '1', 'A',  32, 105, 9, 9);

-- Position of field s in screen class c: its rank among the fields shown in c, or -1.
INSERT INTO T_TDDZDSX (XH, ZDDH, ZDMC, DMK, BX, rank_only, ZDLX, XSZFS, DYKD,
                       WZSY800, QSKD800, WZSY1024, QSKD1024, WZSY1280, QSKD1280, WZSY1600, QSKD1600,
                       WZSY800_rank, QSKD800_rank, WZSY1024_rank, QSKD1024_rank,
                       WZSY1280_rank, QSKD1280_rank, WZSY1600_rank, QSKD1600_rank)
SELECT printf('%03d', s.ord), s.zddh, s.zdmc, s.dmk, s.bx, s.rank_only, s.zdlx, s.xszfs, s.kd,
  CASE WHEN s.cls <= 0 THEN (SELECT count(*) FROM seed_fields o WHERE o.cls <= 0 AND o.ord < s.ord) ELSE -1 END,
  CASE WHEN s.zdlx IN ('I', 'K') THEN s.kd ELSE s.kd * 4 / 5 END,
  CASE WHEN s.cls <= 1 THEN (SELECT count(*) FROM seed_fields o WHERE o.cls <= 1 AND o.ord < s.ord) ELSE -1 END,
  s.kd,
  CASE WHEN s.cls <= 2 THEN (SELECT count(*) FROM seed_fields o WHERE o.cls <= 2 AND o.ord < s.ord) ELSE -1 END,
  s.kd,
  CASE WHEN s.cls <= 3 THEN (SELECT count(*) FROM seed_fields o WHERE o.cls <= 3 AND o.ord < s.ord) ELSE -1 END,
  s.kd * 6 / 5,
  CASE WHEN s.cls_rank <= 0 THEN (SELECT count(*) FROM seed_fields o WHERE o.cls_rank <= 0 AND o.ord < s.ord) ELSE -1 END,
  CASE WHEN s.zdlx IN ('I', 'K') THEN s.kd ELSE s.kd * 4 / 5 END,
  CASE WHEN s.cls_rank <= 1 THEN (SELECT count(*) FROM seed_fields o WHERE o.cls_rank <= 1 AND o.ord < s.ord) ELSE -1 END,
  s.kd,
  CASE WHEN s.cls_rank <= 2 THEN (SELECT count(*) FROM seed_fields o WHERE o.cls_rank <= 2 AND o.ord < s.ord) ELSE -1 END,
  s.kd,
  CASE WHEN s.cls_rank <= 3 THEN (SELECT count(*) FROM seed_fields o WHERE o.cls_rank <= 3 AND o.ord < s.ord) ELSE -1 END,
  s.kd * 6 / 5
FROM seed_fields s
ORDER BY s.ord;

DROP TABLE seed_fields;
