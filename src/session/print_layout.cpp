#include "session/print_layout.h"

#include "common/database.h"

#include <algorithm>

namespace zelmar {

void PrintLayoutEditor::Init(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    m_pcdm = pcdm;
    m_kldm = kldm;
    m_jhxz = jhxz;
    m_printed.clear();
    m_hidden.clear();
    Statement st(univ,
        QStringLiteral("SELECT upper(T_TDDZDSX.ZDDH), T_TDDZDSX.ZDMC, T_TDDZDSX.XH, T_TDDZDXHKD.DYWZ, "
                       "T_TDDZDXHKD.DYKD FROM T_TDDZDSX, T_TDDZDXHKD "
                       "WHERE T_TDDZDSX.ZDDH = T_TDDZDXHKD.ZDDH AND T_TDDZDXHKD.PCDM = ?1 "
                       "AND T_TDDZDXHKD.KLDM = ?2 AND T_TDDZDXHKD.JHXZ = ?3 ORDER BY T_TDDZDSX.XH"));
    st.bindText(1, pcdm);
    st.bindText(2, kldm);
    st.bindText(3, jhxz);
    std::vector<std::pair<int, PrintLayoutField>> placed; // (catalogue index, field)
    int index = 0;
    while (st.step()) {
        PrintLayoutField f;
        f.ZDDH = st.text(0);
        f.ZDMC = st.text(1);
        f.XH = st.text(2);
        f.storedPosition = st.isNull(3) ? -1 : int(std::clamp<qint64>(st.toInt64(3), -1, 1 << 30));
        f.storedWidth = st.isNull(4) ? 0 : int(std::clamp<qint64>(st.toInt64(4), 0, 1 << 30));
        f.width = std::clamp(f.storedWidth, kMinWidth, kMaxWidth);
        if (f.storedPosition >= 0)
            placed.emplace_back(index, std::move(f));
        else
            m_hidden.push_back(std::move(f));
        ++index;
    }
    // By position; of two fields claiming one place the later one keeps it.
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
        if (a.second.storedPosition != b.second.storedPosition)
            return a.second.storedPosition < b.second.storedPosition;
        return a.first > b.first;
    });
    for (auto& p : placed)
        m_printed.push_back(std::move(p.second));
}

bool PrintLayoutEditor::apply(const QString& setting, QString* error)
{
    const qsizetype equals = setting.indexOf(QLatin1Char('='));
    const QString code = setting.left(equals).trimmed().toUpper();
    const QStringList values = setting.mid(equals + 1).split(QLatin1Char(':'));
    bool positionOk = false, widthOk = true;
    const int position = values.value(0).trimmed().toInt(&positionOk);
    const int width = values.size() > 1 ? values.at(1).trimmed().toInt(&widthOk) : 0;
    if (equals <= 0 || values.size() > 2 || !positionOk || position < -1 || !widthOk
        || (values.size() > 1 && (width < kMinWidth || width > kMaxWidth))) {
        *error = QStringLiteral("“%1”不是 字段=位置[:宽度] (位置 -1 表示不打印, 宽度 %2 到 %3)")
                     .arg(setting)
                     .arg(kMinWidth)
                     .arg(kMaxWidth);
        return false;
    }
    const auto named = [&](const PrintLayoutField& f) { return f.ZDDH == code; };
    PrintLayoutField field;
    if (auto it = std::find_if(m_printed.begin(), m_printed.end(), named); it != m_printed.end()) {
        field = std::move(*it);
        m_printed.erase(it);
    } else if (auto h = std::find_if(m_hidden.begin(), m_hidden.end(), named); h != m_hidden.end()) {
        field = std::move(*h);
        m_hidden.erase(h);
    } else {
        *error = QStringLiteral("本批次、科类、计划性质的投档单中没有字段 %1").arg(code);
        return false;
    }
    if (values.size() > 1)
        field.width = width;
    if (position < 0) {
        const auto at = std::find_if(m_hidden.begin(), m_hidden.end(),
            [&](const PrintLayoutField& f) { return f.XH.compare(field.XH, Qt::CaseInsensitive) > 0; });
        m_hidden.insert(at, std::move(field));
    } else {
        m_printed.insert(
            m_printed.begin() + std::min<qsizetype>(position, qsizetype(m_printed.size())), std::move(field));
    }
    return true;
}

bool PrintLayoutEditor::Done(Database& univ, bool allTracks)
{
    const QString track = allTracks ? QString() : QStringLiteral(" AND PCDM = ?3 AND KLDM = ?4 AND JHXZ = ?5");
    Transaction transaction(univ);
    Statement position(
        univ, QStringLiteral("UPDATE T_TDDZDXHKD SET DYWZ = ?1 WHERE DYWZ IS NOT ?1 AND upper(ZDDH) = ?2") + track);
    Statement width(
        univ, QStringLiteral("UPDATE T_TDDZDXHKD SET DYKD = ?1 WHERE DYKD IS NOT ?1 AND upper(ZDDH) = ?2") + track);
    bool changed = false;
    const auto store = [&](const PrintLayoutField& f, int place) {
        for (Statement* st : { &position, &width }) {
            st->bindInt64(1, st == &position ? place : f.width);
            st->bindText(2, f.ZDDH);
            if (!allTracks) {
                st->bindText(3, m_pcdm);
                st->bindText(4, m_kldm);
                st->bindText(5, m_jhxz);
            }
            st->exec();
            st->reset();
        }
        changed = changed || f.storedPosition != place || f.storedWidth != f.width;
    };
    for (size_t i = 0; i < m_printed.size(); ++i)
        store(m_printed[i], int(i));
    for (const PrintLayoutField& f : m_hidden)
        store(f, -1);
    transaction.commit();
    for (size_t i = 0; i < m_printed.size(); ++i) {
        m_printed[i].storedPosition = int(i);
        m_printed[i].storedWidth = m_printed[i].width;
    }
    for (PrintLayoutField& f : m_hidden) {
        f.storedPosition = -1;
        f.storedWidth = f.width;
    }
    return changed;
}

} // namespace zelmar
