-- Rows of the common database.

-- Condition kinds. The 'T' kinds name code fields of the examinee table; whether a field holds
-- one code or several comes from the field catalogue (T_TDDZDSX.ZDLX).
INSERT INTO T_ZYCSMBTJLX (TJDH, TJLX, ZDDH) VALUES
  ('01', 'T', 'XBDM'),
  ('02', 'T', 'MZDM'),
  ('03', 'T', 'ZZMMDM'),
  ('04', 'T', 'KSLBDM'),
  ('05', 'T', 'BYLBDM'),
  ('06', 'T', 'WYYZDM'),
  ('07', 'T', 'KSLXDM'),
  ('08', 'T', 'DQDM'),
  ('09', 'T', 'XTDW'),
  ('10', 'T', 'TJJLDM'),
  ('11', 'T', 'ZYTZ'),
  ('20', 'N', '最低分数限制'),
  ('30', 'X', '体检受限专业限制');

-- Network event texts. Every exchange shares the transport failures; a few results belong
-- to one exchange. -1: the task was not run because the workstation is offline.
CREATE TEMP TABLE seed_events (sjlx LONG INTEGER);
INSERT INTO seed_events (sjlx) VALUES (1), (5), (6), (7), (20), (21), (22), (23);

CREATE TEMP TABLE seed_results (sjjg LONG INTEGER, JGSM TEXT);
INSERT INTO seed_results (sjjg, JGSM) VALUES
  (-1, '系统当前处于脱机状态，请先连接到招办服务器。'),
  (2, '无法连接到招办服务器，请检查网络设置或稍后再试。'),
  (3, '与招办服务器的网络连接已中断。'),
  (4, '招办服务器忙，请稍后再试。'),
  (5, '尚未登录到招办服务器，或登录已超时，请重新连接。'),
  (6, '读写本机数据文件时出错，请检查磁盘空间。'),
  (7, '招办服务器处理请求时出错。'),
  (8, '数据传输出错，接收到的数据不完整。'),
  (9, '招办服务器拒绝了本次操作。');

INSERT INTO T_WLSJJG (sjlx, sjjg, JGSM)
  SELECT e.sjlx, r.sjjg, r.JGSM FROM seed_events e, seed_results r;

INSERT INTO T_WLSJJG (sjlx, sjjg, JGSM) VALUES
  (1, 10, '用户名或密码错误。'),
  (1, 11, '未插入 USB 密钥，或 USB 密钥与用户不符。'),
  (1, 12, '该用户已在其他计算机上登录。'),
  (1, 13, '该用户已被禁止登录，请与招办联系。'),
  (1, 14, '客户端软件版本过低，请升级后再登录。'),
  (5, 10, '招办尚未发布贵院校的代码库和计划库。'),
  (6, 10, '招办尚未向贵院校投档。'),
  (7, 10, '当前录取状态下不能发送预录取结果。'),
  (7, 11, '预录取结果中有错误数据，招办拒绝接收。'),
  (7, 12, '预录取人数超过了招生计划数。'),
  (7, 13, '退档考生的投档志愿低于招办允许的退档志愿。'),
  (20, 10, '当前不允许修改招生计划。'),
  (20, 11, '计划修改请求中有错误数据，招办拒绝接收。'),
  (21, 10, '招办尚未产生贵院校的录取结果。'),
  (22, 10, '当前不允许提交批件投档请求。'),
  (22, 11, '批件投档请求中有错误数据，招办拒绝接收。'),
  (23, 10, '联系信息中有错误数据，招办拒绝接收。');

DROP TABLE seed_events;
DROP TABLE seed_results;
