/*
 * Binds the "publish_live_session" command to a publish call, which receives the decoded request's
 * session and API origin; both entry points build a dispatcher holding only that command and pass
 * the incoming call to it.
 */
#include "publisher/publish_command.h"

#include "json/record.h"
#include "service/teacher_client.h"

namespace pw::publisher {

void add_publish_command(commands::Dispatcher& d, PublishFn publish) {
  d.add<PublishSnapshot>([publish = std::move(publish)](const PublishLiveSessionIpcRequest& request) {
    return publish(request.session, request.api_origin);
  });
}

bool handle_publish_live_session_with(shell::Invoke& call, shell::AppHandle& app, const PublishFn& publish) {
  commands::Dispatcher d(kPublisherCommands);
  add_publish_command(d, publish);
  return d.invoke(call, app);
}

bool handle_publish_live_session(shell::Invoke& call, shell::AppHandle& app) {
  // Built once, on the first call, and reused by later calls; its handler publishes through the
  // teacher-service client.
  static const commands::Dispatcher d = [] {
    commands::Dispatcher out(kPublisherCommands);
    add_publish_command(out, [](const documents::LiveStudentSession& session, std::string_view origin) {
      return service::publish_live_session(service::ServiceTarget{std::string(origin)}, session);
    });
    return out;
  }();
  return d.invoke(call, app);
}

}  // namespace pw::publisher
