#pragma once

#include "stringlist.h"

#include <QString>
#include <QStringList>
#include <QTextCursor>

class TMemo;

// A memo's displayed rows: a typed line wider than the memo is one row per
// wrapped line, read from the memo's own layout; a last empty row does not count.
class TMemoLines : public TStrings {
public:
    explicit TMemoLines(TMemo* memo)
        : m_memo(memo)
    {
    }
    int Count() const override { return int(rows().size()); }
    QByteArray Get(int index) const override;
    QString row(int index) const { return rows().at(index); }
    // Appends in one edit, leaves the cursor at the start of the last line
    // appended and keeps the view on it. Messages synchronised at one wake of
    // the main thread go in as one edit, with one cursor move and one scroll.
    void AddStrings(const QList<QByteArray>& lines) override;
    void Clear() override;

private:
    const QStringList& rows() const;
    void finishAppending();

    TMemo* m_memo;
    QTextCursor m_appending;
    mutable QStringList m_rows;
    mutable int m_revision = -1;
    mutable int m_width = -1;
    mutable QString m_fontKey;
};
