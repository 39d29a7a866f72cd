/*
 * Checks how much more memory the process may take, first as limited by control groups and then
 * for the running process itself. CgroupMemoryRoomBytes receives the group list and the mount list
 * as text, together with a function that reads a file by path. The table test answers that
 * function from a map, so whole group trees are tried without looking at the machine's own. The
 * second test asks the real system and can therefore check only signs and the relation between two
 * figures.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/UMachine.h"

namespace orvid {
namespace {

// The type has 64 bits because the products below outgrow a 32-bit int: 2048 * kMiB is 2147483648,
// one more than its largest value.
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// The memory a control group leaves the process: its limit less what it uses, less the file cache
// the kernel drops first (both its lists, or the whole cache less shared memory); the least of the
// group's and of every group above it up to the root of the mount; none (-1) where no group sets a
// limit or the files cannot be read. Version 2 and version 1's memory controller, mounted at the
// root of the hierarchy or inside a container.
TEST(Machine, TheMemoryAControlGroupLeaves) {
  // In a mount line the fourth field is the part of the hierarchy that is mounted, the fifth is
  // the folder where it appears, and the file system type follows the lone dash.
  const std::string v2Mount = "30 1 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
  // The tmpfs and cpu lines are there to be passed over. The right mount has type cgroup and
  // "memory" among the options at its end.
  const std::string v1Mount =
      "31 22 0:28 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
      "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
      "36 31 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";
  // Writes the keys of both versions with separate values, so that reading the wrong key changes
  // the result. In the version 1 row the 7 MiB must be ignored: 1000 less 200 leaves 800 MiB in
  // use, and the room is 2048 less 800, or 1248 MiB.
  const auto stat = [](std::int64_t v2Cache, std::int64_t v1Cache) {
    return "anon 1000\ninactive_file " + std::to_string(v2Cache) + "\ntotal_inactive_file " + std::to_string(v1Cache) +
           "\n";
  };
  struct TCase {
    const char* Name;
    // The group's path is taken relative to the mounted part. With "/docker/abc" in both texts
    // nothing remains, and the files are read directly in the mount folder; "/elsewhere" does not
    // lie below that part, so the limit found there must not be applied.
    std::string Cgroup, Mountinfo;
    // File contents by full path. A row lists only the files that matter to it.
    std::map<std::string, std::string> Files;
    // Expected bytes. Zero means that a limit is used up, as with 150 used of 100, and differs
    // from -1, which means that no limit is known.
    std::int64_t Room;
  };
  // Worked figures in MiB: with 900 used, 600 active and 50 inactive, 250 count as used and 1024
  // less 250 leaves 774. Where only the whole cache is given, 400 less 100 shared is 300, so 600
  // count and 424 are left. For version 1 the keys starting with "total_" count, since they
  // include the groups below: 800 less 520 is 280, leaving 744. The figure 9223372036854771712,
  // 2^63 less 4096, is how version 1 writes "no limit".
  const TCase cases[] = {
      {"v2, limited",
       "0::/user.slice/app\n",
       v2Mount,
       {{"/sys/fs/cgroup/user.slice/app/memory.max", "1073741824\n"},
        {"/sys/fs/cgroup/user.slice/app/memory.current", std::to_string(300 * kMiB) + "\n"},
        {"/sys/fs/cgroup/user.slice/app/memory.stat", stat(100 * kMiB, 0)}},
       1024 * kMiB - 200 * kMiB},
      {"v2, the parent's limit is the smaller",
       "0::/user.slice/app\n",
       v2Mount,
       {{"/sys/fs/cgroup/user.slice/app/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/app/memory.current", "0\n"},
        {"/sys/fs/cgroup/user.slice/memory.max", std::to_string(512 * kMiB)},
        {"/sys/fs/cgroup/user.slice/memory.current", std::to_string(500 * kMiB)},
        {"/sys/fs/cgroup/user.slice/memory.stat", stat(0, 0)}},
       12 * kMiB},
      // Files read twice sit on the active list: the kernel gives those back too.
      {"v2, a cache mostly active",
       "0::/user.slice/app\n",
       v2Mount,
       {{"/sys/fs/cgroup/user.slice/app/memory.max", std::to_string(1024 * kMiB)},
        {"/sys/fs/cgroup/user.slice/app/memory.current", std::to_string(900 * kMiB)},
        {"/sys/fs/cgroup/user.slice/app/memory.stat",
         "anon 250\nfile " + std::to_string(660 * kMiB) + "\nactive_file " + std::to_string(600 * kMiB) +
             "\ninactive_file " + std::to_string(50 * kMiB) + "\nshmem " + std::to_string(10 * kMiB) + "\n"}},
       1024 * kMiB - 250 * kMiB},
      {"v2, the cache as one figure, less shared memory",
       "0::/app\n",
       v2Mount,
       {{"/sys/fs/cgroup/app/memory.max", std::to_string(1024 * kMiB)},
        {"/sys/fs/cgroup/app/memory.current", std::to_string(900 * kMiB)},
        {"/sys/fs/cgroup/app/memory.stat",
         "anon 1\nfile " + std::to_string(400 * kMiB) + "\nshmem " + std::to_string(100 * kMiB) + "\n"}},
       1024 * kMiB - 600 * kMiB},
      {"v2, no limit anywhere", "0::/user.slice/app\n", v2Mount,
       {{"/sys/fs/cgroup/user.slice/app/memory.max", "max\n"}, {"/sys/fs/cgroup/user.slice/memory.max", "max\n"}}, -1},
      {"v2, used beyond the limit", "0::/app\n", v2Mount,
       {{"/sys/fs/cgroup/app/memory.max", "100\n"}, {"/sys/fs/cgroup/app/memory.current", "150\n"}}, 0},
      {"v1, the memory controller's group",
       "9:cpu,cpuacct:/other\n4:memory:/process_api/abc\n0::/\n",
       v1Mount,
       {{"/sys/fs/cgroup/memory/process_api/abc/memory.limit_in_bytes", std::to_string(2048 * kMiB)},
        {"/sys/fs/cgroup/memory/process_api/abc/memory.usage_in_bytes", std::to_string(1000 * kMiB)},
        {"/sys/fs/cgroup/memory/process_api/abc/memory.stat", stat(7 * kMiB, 200 * kMiB)},
        {"/sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       2048 * kMiB - 800 * kMiB},
      {"v1, a cache mostly active, the groups below counted",
       "4:memory:/w\n",
       v1Mount,
       {{"/sys/fs/cgroup/memory/w/memory.limit_in_bytes", std::to_string(1024 * kMiB)},
        {"/sys/fs/cgroup/memory/w/memory.usage_in_bytes", std::to_string(800 * kMiB)},
        {"/sys/fs/cgroup/memory/w/memory.stat",
         "cache 1\nactive_file 1048576\ninactive_file 0\ntotal_cache " + std::to_string(530 * kMiB) +
             "\ntotal_shmem " + std::to_string(10 * kMiB) + "\ntotal_inactive_file " + std::to_string(20 * kMiB) +
             "\ntotal_active_file " + std::to_string(500 * kMiB) + "\n"}},
       1024 * kMiB - 280 * kMiB},
      {"v1, the cache as one figure, less shared memory",
       "4:memory:/w\n",
       v1Mount,
       {{"/sys/fs/cgroup/memory/w/memory.limit_in_bytes", std::to_string(1024 * kMiB)},
        {"/sys/fs/cgroup/memory/w/memory.usage_in_bytes", std::to_string(800 * kMiB)},
        {"/sys/fs/cgroup/memory/w/memory.stat",
         "total_cache " + std::to_string(300 * kMiB) + "\ntotal_shmem " + std::to_string(50 * kMiB) + "\n"}},
       1024 * kMiB - 550 * kMiB},
      {"v1, no limit", "4:memory:/process_api/abc\n", v1Mount,
       {{"/sys/fs/cgroup/memory/process_api/abc/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/process_api/abc/memory.usage_in_bytes", "4218880\n"}},
       -1},
      {"inside a container: the mount's root is the group",
       "0::/docker/abc\n",
       "30 1 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/memory.max", std::to_string(256 * kMiB)}, {"/sys/fs/cgroup/memory.current", "0"}},
       256 * kMiB},
      {"a group outside the mount", "0::/elsewhere\n", "30 1 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/memory.max", "1"}}, -1},
      {"no memory controller mounted", "4:memory:/a\n", "36 31 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
       {{"/sys/fs/cgroup/cpu/a/memory.limit_in_bytes", "1"}}, -1},
      {"unreadable figures", "0::/app\n", v2Mount,
       {{"/sys/fs/cgroup/app/memory.max", "lots\n"}, {"/sys/fs/cgroup/app/memory.current", "0"}}, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A path that is not in the map reads as empty text, which stands for a file that cannot be
    // read.
    const auto read = [&c](const std::string& path) {
      const auto it = c.Files.find(path);
      return it == c.Files.end() ? std::string() : it->second;
    };
    EXPECT_EQ(CgroupMemoryRoomBytes(c.Cgroup, c.Mountinfo, read), c.Room);
  }
}

// The process's own figure: the kernel's available memory, or less.
TEST(Machine, TheMemoryTheProcessCanStillTake) {
  const std::int64_t available = AvailableMemoryBytes(), room = ProcessMemoryRoomBytes();
  // An assertion that ends the test, because the comparison below means nothing without a real
  // reading.
  ASSERT_GT(available, 0);
  // Being above zero also rules out -1, so a machine without a group limit must still yield a
  // usable figure.
  EXPECT_GT(room, 0);
  EXPECT_LE(room, available + 64 * kMiB);  // the two are read a moment apart
}

}  // namespace
}  // namespace orvid
