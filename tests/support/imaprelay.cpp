#include "tests/support/imaprelay.h"
#include "tests/support/testsupport.h"

namespace kvtest {

bool ImapRelay::Start(int targetPort, const std::string& match, const std::string& action,
                      int times) {
    script_ = "imaprelay.py";
    if (dir_.empty()) dir_ = make_temp_dir("kvimaprelay");
    return Launch({dir_, std::to_string(targetPort), match, action, std::to_string(times)});
}

}  // namespace kvtest
