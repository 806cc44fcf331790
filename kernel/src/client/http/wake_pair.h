#pragma once
// libcurl tells nobody the descriptors of a multi handle's wake-up socket pair, and 7.88 makes it
// without close-on-exec. A search begun just before curl_multi_init finds the pair that the call
// made and marks both ends close-on-exec, however other threads open or close descriptors meanwhile;
// no descriptor but the pair's two is touched.

#include <curl/curl.h>
#include <sys/types.h>

#include <vector>

namespace quorvantel_sql_kernel::client::http {

class WakePairSearch {
 public:
  // Notes what is open before the handle is made.
  WakePairSearch();
  // With the handle just made.
  void mark_close_on_exec(CURLM* multi) const;

 private:
  struct Descriptor {
    int fd;
    ino_t inode;
    dev_t device;
    auto operator<=>(const Descriptor&) const = default;
  };
  std::vector<Descriptor> before_;  // ascending
};

}  // namespace quorvantel_sql_kernel::client::http
