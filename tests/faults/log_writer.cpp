// log_writer: a station process for the log tests. For each number N read
// from standard input it logs N warnings through the station's logger and
// prints "done".
#include "pub_logger_api/LoggerApi.h"

#include <log4cplus/loggingmacros.h>

#include <iostream>
#include <string>

int main()
{
    bool ok = false;
    const log4cplus::Logger logger = tqm_public::getLogger(ok);
    if (!ok) {
        std::cerr << "log_writer: no logger\n";
        return 1;
    }
    int written = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        const int count = std::stoi(line);
        for (int i = 0; i < count; ++i)
            LOG4CPLUS_WARN(logger, LOG4CPLUS_TEXT("line ") << ++written);
        std::cout << "done" << std::endl;
    }
    return 0;
}
