/*
 * Serves a ScriptedStream through the four callbacks of the Arrow C stream interface and builds
 * the id/name batches that tests put into it. Each callback finds its script through private_data,
 * so reads, releases and the blocking flags stay visible to the test while a consumer pulls
 * batches.
 */
#include "stream_fixture.h"

#include <string>

#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/c/bridge.h"

namespace stream_fixture {

namespace {

ScriptedStream* Script(ArrowArrayStream* stream) { return static_cast<ScriptedStream*>(stream->private_data); }

int GetSchema(ArrowArrayStream* stream, ArrowSchema* out) {
  return columnar::ExportSchema(*Script(stream)->schema, out).ok() ? 0 : 5;
}

int GetNext(ArrowArrayStream* stream, ArrowArray* out) {
  ScriptedStream* script = Script(stream);
  // A failing read uses up a number but no batch. With fail_at_read 1, read 0 gives batch 0, read
  // 1 returns 5 and read 2 gives batch 1.
  int read = script->reads++;
  if (read == script->block_at_read) {
    std::unique_lock<std::mutex> lock(script->mutex);
    script->blocked = true;
    script->changed.notify_all();
    // Waiting gives up the mutex, so Unblock can take it from another thread; an Unblock that came
    // earlier ends the wait at once.
    script->changed.wait(lock, [&] { return script->unblocked; });
  }
  if (read == script->fail_at_read) return 5;
  int index = script->fail_at_read >= 0 && read > script->fail_at_read ? read - 1 : read;
  if (index >= static_cast<int>(script->batches.size())) {
    // Success with a null release callback is how the interface marks the end of the stream.
    out->release = nullptr;
    return 0;
  }
  return columnar::ExportRecordBatch(*script->batches[static_cast<size_t>(index)], out).ok() ? 0 : 5;
}

const char* GetLastError(ArrowArrayStream*) { return "scripted failure"; }

void Release(ArrowArrayStream* stream) {
  Script(stream)->releases++;
  // A null callback marks the stream as released. The script itself is not freed, as the test owns
  // it.
  stream->release = nullptr;
}

}  // namespace

ArrowArrayStream MakeStream(ScriptedStream* script) {
  ArrowArrayStream stream{};
  stream.get_schema = GetSchema;
  stream.get_next = GetNext;
  stream.get_last_error = GetLastError;
  stream.release = Release;
  stream.private_data = script;
  return stream;
}

std::shared_ptr<columnar::Schema> IdNameSchema() {
  return columnar::schema({columnar::field("id", columnar::int64()), columnar::field("name", columnar::utf8())});
}

std::shared_ptr<columnar::RecordBatch> IdNameBatch(int64_t first, int64_t rows) {
  columnar::NumericBuilder<columnar::Int64Type> ids;
  columnar::StringBuilder names;
  for (int64_t id = first; id < first + rows; ++id) {
    (void)ids.Append(id);
    // The value decides, not the row: first 5 with 3 rows gives name-5, NULL, name-7.
    if (id % 7 == 6) {
      (void)names.AppendNull();
    } else {
      (void)names.Append("name-" + std::to_string(id));
    }
  }
  std::shared_ptr<columnar::Array> id_array;
  std::shared_ptr<columnar::Array> name_array;
  (void)ids.Finish(&id_array);
  (void)names.Finish(&name_array);
  return columnar::RecordBatch::Make(IdNameSchema(), rows, columnar::ArrayVector{id_array, name_array}).ValueOrDie();
}

}  // namespace stream_fixture
