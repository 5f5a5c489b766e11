#include <QStringList>

#include <cstdio>

int runServe(const QStringList&)
{
    std::fputs("zelmarc-office: serve is not available yet\n", stderr);
    return 2;
}
