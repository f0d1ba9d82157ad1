// Projects ("/api/projects", "/api/projects/{id}", "/api/project-counts") and the tag vocabulary
// ("/api/tags"). Asset memberships and tags are set through PATCH
// "/api/assets/{id}", not here.
#include "api/errors.h"
#include "api/handler.h"
#include "api/params.h"
#include "db/catalogue.h"
#include "http/json_body.h"
#include "util/uuid.h"

namespace kivo::api {

namespace {

// The "name" (and, when wanted, "description") of a project body; absent
// keys read as "".
struct ProjectBody {
  std::string name;
  std::string description;
};

Result<ProjectBody> ReadProjectBody(http::Request& req, bool with_description) {
  auto body = http::ReadJSONBody(req);
  if (!body) return Fail(body.error());
  ProjectBody out;
  auto name = body->String("name");
  if (!name) return Fail(name.error());
  out.name = name->value_or("");
  if (with_description) {
    auto description = body->String("description");
    if (!description) return Fail(description.error());
    out.description = description->value_or("");
  }
  return out;
}

// A rename or delete of a missing project reports the no-rows error, which
// Failure answers 404.
http::Response ProjectChangeReply(const Status& st) {
  if (st) return http::NoContent();
  return Failure(st.error());
}

}  // namespace

http::Response Handler::listProjects(http::Request&) const {
  auto projects = DB->ListProjects();
  if (!projects) return ServerError(projects.error());
  return http::writeJSON(200, OptionalJSON(*projects));
}

// {"<project id>": assets, ...} for every project, 0 included; {} when there
// are none. A separate route, so that the reply of GET /api/projects keeps
// its shape.
http::Response Handler::countProjectMembers(http::Request&) const {
  auto counts = DB->CountProjectMembers();
  if (!counts) return ServerError(counts.error());
  auto reply = http::Json::object();
  for (const auto& c : *counts) reply[c.ProjectID] = c.Assets;
  return http::writeJSON(200, reply);
}

http::Response Handler::addProject(http::Request& req) const {
  auto body = ReadProjectBody(req, true);
  if (!body) return BadRequest(body.error().message());
  // Only the empty name is refused; names are stored as sent, untrimmed.
  if (body->name.empty()) return BadRequest("name is required");
  models::Project project{NewUUID(), body->name, body->description, ""};
  if (auto st = DB->InsertProject(project); !st) return ServerError(st.error());
  return http::writeJSON(201, http::Json(project));
}

http::Response Handler::renameProject(http::Request& req) const {
  // The body comes first: a bad body is a 400 even for a missing project.
  auto body = ReadProjectBody(req, false);
  if (!body) return BadRequest(body.error().message());
  if (body->name.empty()) return BadRequest("name is required");
  return ProjectChangeReply(DB->RenameProject(req.PathValue("id"), body->name));
}

http::Response Handler::deleteProject(http::Request& req) const {
  return ProjectChangeReply(DB->DeleteProject(req.PathValue("id")));
}

http::Response Handler::listTags(http::Request&) const {
  auto tags = DB->ListTags();
  if (!tags) return ServerError(tags.error());
  return http::writeJSON(200, OptionalJSON(*tags));
}

}  // namespace kivo::api
