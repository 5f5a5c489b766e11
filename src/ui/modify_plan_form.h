#pragma once

// TModifyJHForm "修改招生计划": the plan change request's window (request_form.h) with its
// grid of majors (批次, 科类, 计划性质, 投档单位, 代号, 专业名称, 学制, 师范, 原计划数, 增加数;
// a new major or a non-zero change stands out with its own mark and colour) and the actions
// "新专业", "调整专业" and "取消专业". "导入" maps a file's columns through the field mapping
// window ("导入计划修改请求信息").

#include "sync/plan_change_request.h"
#include "ui/request_form.h"

#include <memory>

namespace zelmar {

class PlanChangeRowsModel;

class TModifyJHForm : public TRequestForm {
    Q_OBJECT
public:
    explicit TModifyJHForm(const RequestFormEnvironment& env, QWidget* parent = nullptr);
    ~TModifyJHForm() override;

    QAction* newMajorAction() const { return m_newMajor; }
    QAction* editMajorAction() const { return m_editMajor; }
    QAction* cancelMajorAction() const { return m_cancelMajor; }
    const std::vector<PlanChangeRow>& rows() const;
    // The actions themselves ("新专业" when `newMajor`, else "调整专业" on the focused row).
    void editMajor(bool newMajor);
    void cancelMajor();

protected:
    void loadPending() override;
    void loadRequest(qint64 number) override;
    std::vector<SentRequest> loadHistory() override;
    void discardPending() override;
    QString discardQuestion() const override;
    void importRows() override;
    bool startSending(const RequestSendEnvironment& env) override;
    bool planChange() const override { return true; }
    void updateEditing(bool editable) override;

private:
    std::unique_ptr<PlanChangeRowsModel> m_model;
    QAction* m_newMajor = nullptr;
    QAction* m_editMajor = nullptr;
    QAction* m_cancelMajor = nullptr;
};

} // namespace zelmar
