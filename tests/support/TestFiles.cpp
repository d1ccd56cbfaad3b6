// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestFiles.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumora::test {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace lumora::test
