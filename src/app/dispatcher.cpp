/*
 * Takes a named call, finds its table entry, decodes the arguments the entry declares and passes
 * the command's answer to the responder. Synchronous commands answer on the caller's thread before
 * dispatch returns, asynchronous ones on a detached thread. Decoding errors and exhausted memory
 * in a command become error answers.
 */
#include "app/dispatcher.h"

#include <new>
#include <system_error>
#include <thread>

namespace bm {
namespace {

Result<ApkQuery> read_apk_query(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(
      json::Fields f,
      json::read_fields(v, "struct ApkQuery",
                        {{"slug"}, {"package"}, {"version"}, {"currentVersionName"}}));
  // The fields are taken by position, so the indexes below must follow the order of the names
  // above.
  ApkQuery q;
  BM_ASSIGN_OR_RETURN(q.slug, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(q.package, json::read_text(*f[1]));
  BM_ASSIGN_OR_RETURN(q.version, json::read_text(*f[2]));
  BM_ASSIGN_OR_RETURN(q.current_version_name, json::read_text(*f[3]));
  return q;
}

Result<Args::Slot> read_arg(const json::Value& v, ArgType type) {
  switch (type) {
    case ArgType::kText: {
      BM_ASSIGN_OR_RETURN(std::string s, json::read_text(v));
      return Args::Slot(std::move(s));
    }
    case ArgType::kOptionalText: {
      BM_ASSIGN_OR_RETURN(std::optional<std::string> s, json::optional_text(&v));
      return Args::Slot(std::move(s));
    }
    case ArgType::kNumber: {
      BM_ASSIGN_OR_RETURN(double d, json::read_f64(v));
      return Args::Slot(d);
    }
    case ArgType::kApkItems: {
      BM_ASSIGN_OR_RETURN(std::vector<ApkQuery> items,
                          json::read_list<ApkQuery>(v, read_apk_query));
      return Args::Slot(std::move(items));
    }
  }
  // Reached just for a value outside the enumeration, as each listed type returns from its own
  // case.
  return Err("unknown argument type");
}

Result<Args::Slot> decode_one(const CommandSpec& entry, const ArgSpec& arg,
                              const CommandCall& call) {
  std::string name = entry.name;
  // A bytes payload has no keys to search. Commands without arguments never get here, so they
  // accept such a call.
  if (call.bytes)
    return Err("command " + name + " expected a value for key " + arg.key +
               " but the IPC call used a bytes payload");
  const json::Value* v = call.payload.find(arg.key);
  if (!v) {
    // A missing key is allowed for optional text alone and gives an empty optional; the other
    // types report an error.
    if (arg.type == ArgType::kOptionalText) return Args::Slot(std::optional<std::string>());
    return Err("command " + name + " missing required key " + arg.key);
  }
  return read_arg(*v, arg.type);
}

// The context is taken by value, so each run works on its own copy, also on a detached thread.
Result<json::Value> run(const CommandSpec& entry, const CommandCall& call, CommandContext context) {
  BM_ASSIGN_OR_RETURN(Args args, decode_args(entry, call));
  // A command that runs out of memory answers like any other failure; the
  // program goes on.
  try {
    return entry.run(context, args);
  } catch (const json::TooLarge&) {
    return Err(json::kTooLarge);
  } catch (const std::bad_alloc&) {
    return Err("out of memory");
  }
}

}  // namespace

// Stops at the first argument that fails. A missing "slug" of command "c" reads: invalid args
// `slug` for command `c`: command c missing required key slug.
Result<Args> decode_args(const CommandSpec& entry, const CommandCall& call) {
  Args args;
  for (const ArgSpec& arg : entry.args) {
    Result<Args::Slot> slot = decode_one(entry, arg, call);
    if (!slot.ok())
      return Err(std::string("invalid args `") + arg.key + "` for command `" + entry.name +
                 "`: " + slot.error());
    args.put(arg.key, std::move(slot).value());
  }
  return args;
}

bool Dispatcher::dispatch(CommandCall call, Responder respond) {
  const CommandSpec* entry = find_command(call.name);
  // False means the name is unknown and respond was not called, leaving the answer to the caller.
  if (!entry) return false;
  if (entry->kind == CommandKind::kSync) {
    respond(run(*entry, call, context_));
    return true;
  }
  // No command has a timeout, so a fixed pool could starve: one thread each.
  // The system may refuse one (at its thread limit): that call fails alone.
  Responder refused = respond;
  try {
    // The thread owns its call, responder and context but holds entry as a plain pointer, so the
    // command table must outlive it.
    std::thread([entry, call = std::move(call), respond = std::move(respond), ctx = context_] {
      respond(run(*entry, call, ctx));
    }).detach();
  } catch (const std::system_error& e) {
    refused(Err(std::string("cannot start the command `") + entry->name + "`: " + e.what()));
  }
  return true;
}

}  // namespace bm
