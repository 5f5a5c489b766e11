#include <QStringList>

#include <cstdio>

int runGenerate(const QStringList&)
{
    std::fputs("zelmarc-office: generate is not available yet\n", stderr);
    return 2;
}
