#include <QStringList>

#include <cstdio>

int runDeliver(const QStringList&)
{
    std::fputs("zelmarc-office: deliver is not available yet\n", stderr);
    return 2;
}
