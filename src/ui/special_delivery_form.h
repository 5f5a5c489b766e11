#pragma once

// TPJTDForm "批件投档": the special delivery request's window (request_form.h) with its grid
// of examinees (考生号, 姓名, 高考成绩, 批次, 科类, 计划性质, 投档单位, 投档志愿, 备注, and on the
// pending page the office's error for the row) and the actions "新考生", "修改考生" and
// "删除考生". "导入" maps a file's columns through the field mapping window
// ("导入批件投档请求信息").

#include "sync/special_delivery_request.h"
#include "ui/request_form.h"

#include <memory>

namespace zelmar {

class SpecialDeliveryRowsModel;

class TPJTDForm : public TRequestForm {
    Q_OBJECT
public:
    explicit TPJTDForm(const RequestFormEnvironment& env, QWidget* parent = nullptr);
    ~TPJTDForm() override;

    QAction* newExamineeAction() const { return m_newExaminee; }
    QAction* editExamineeAction() const { return m_editExaminee; }
    QAction* deleteExamineeAction() const { return m_deleteExaminee; }
    const std::vector<SpecialDeliveryRow>& rows() const;
    void editExaminee(bool newExaminee);
    void deleteExaminee();

protected:
    void loadPending() override;
    void loadRequest(qint64 number) override;
    std::vector<SentRequest> loadHistory() override;
    void discardPending() override;
    QString discardQuestion() const override;
    void importRows() override;
    bool startSending(const RequestSendEnvironment& env) override;
    bool planChange() const override { return false; }
    void updateEditing(bool editable) override;

private:
    std::unique_ptr<SpecialDeliveryRowsModel> m_model;
    QAction* m_newExaminee = nullptr;
    QAction* m_editExaminee = nullptr;
    QAction* m_deleteExaminee = nullptr;
};

} // namespace zelmar
