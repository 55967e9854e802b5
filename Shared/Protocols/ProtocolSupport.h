// The machinery shared by the three service protocols: the mapping of C++ argument
// types to wire values, the method tables built from the protocols' declarations, the
// server-side dispatch onto an exported object, and the client-side proxy base.
//
// A protocol is a class of pure virtual methods taking their arguments by value and
// ending in a Reply<...> (a method without one is one-way). Its table lists each method
// once, with its wire name and argument names:
//
//   describe<&OrchestratorProtocol::pushAudioRaw>("pushAudioRaw:pcmData:last:remainingMs:withReply:",
//                                                 {"streamId", "pcmData", "last", "remainingMs"})
//
// and the argument and reply shapes (kinds, which may be absent) follow from the C++
// types, so the schema that rejects a wrong shape is data derived from the declaration.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/IPC/Connection.h"
#include "Platform/IPC/IncomingCall.h"
#include "Platform/IPC/InterfaceSpec.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Protocols/ConnectionErrors.h"
#include "Shared/Protocols/ProtocolTypes.h"
#include "Shared/Protocols/Reply.h"

namespace parlix {

namespace protocol_detail {

using platform::Value;
using platform::ValueKind;

// C++ type ↔ wire value. from() is called only on values that passed the shape check.
template <class T>
struct WireType;

template <class T, ValueKind K>
struct PlainWire {
  static constexpr ValueKind kind = K;
  static constexpr bool optional = false;
  static Value to(T value) { return Value(std::in_place_type<T>, std::move(value)); }
  static T from(Value&& value) { return std::get<T>(std::move(value)); }
};

template <> struct WireType<bool> : PlainWire<bool, ValueKind::boolean> {};
template <> struct WireType<std::int32_t> : PlainWire<std::int32_t, ValueKind::int32> {};
template <> struct WireType<std::int64_t> : PlainWire<std::int64_t, ValueKind::int64> {};
template <> struct WireType<std::string> : PlainWire<std::string, ValueKind::string> {};
template <> struct WireType<Data> : PlainWire<Data, ValueKind::bytes> {};
template <> struct WireType<std::vector<std::string>> : PlainWire<std::vector<std::string>, ValueKind::stringArray> {};
template <> struct WireType<ListenerEndpoint> : PlainWire<ListenerEndpoint, ValueKind::endpoint> {};

template <class T>
struct WireType<std::optional<T>> {
  static constexpr ValueKind kind = WireType<T>::kind;
  static constexpr bool optional = true;
  static Value to(std::optional<T> value) {
    return value ? WireType<T>::to(std::move(*value)) : Value(std::monostate{});
  }
  static std::optional<T> from(Value&& value) {
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    return WireType<T>::from(std::move(value));
  }
};

template <class T>
platform::ArgSpec argSpec(std::string name) {
  return {std::move(name), WireType<T>::kind, WireType<T>::optional};
}

template <class T>
struct IsReply : std::false_type {};
template <class... R>
struct IsReply<Reply<R...>> : std::true_type {};

template <class R>
struct ReplyTraits;

template <class... R>
struct ReplyTraits<Reply<R...>> {
  static std::vector<platform::ArgSpec> specs() {
    std::vector<platform::ArgSpec> out;
    std::size_t i = 0;
    (out.push_back(argSpec<R>("reply value " + std::to_string(i++))), ...);
    return out;
  }

  // Server side: a Reply whose answer goes out through the pending reply (held in the
  // Reply's own state: one allocation per call).
  static Reply<R...> forPending(platform::PendingReply pending) {
    return Reply<R...>([pending = std::move(pending)](R... values, std::optional<ErrorObject> error) mutable {
      if (error) {
        pending.fail(toIpcError(*error));
      } else {
        const std::array<Value, sizeof...(R)> out{WireType<R>::to(std::move(values))...};
        pending.send(out);
      }
    });
  }

  // Client side: hands a call's outcome to the caller's Reply.
  static void deliver(const Reply<R...>& reply, platform::CallResult& result) {
    if (result.error) {
      ErrorObject error = toErrorObject(*result.error);
      if (result.fromPeer) {
        reply.fail(std::move(error));
      } else {
        reply.failDelivery(std::move(error));
      }
      return;
    }
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      reply(WireType<R>::from(std::move(result.values[I]))...);
    }(std::index_sequence_for<R...>{});
  }
};

template <class M>
struct MethodTraits;

template <class P, class... A>
struct MethodTraits<void (P::*)(A...)> {
  static_assert(sizeof...(A) > 0, "a protocol method takes arguments or a reply");
  static_assert((!std::is_reference_v<A> && ...), "protocol methods take their arguments by value");
  using Protocol = P;
  using All = std::tuple<A...>;
  using Last = std::tuple_element_t<sizeof...(A) - 1, All>;
  static constexpr bool oneWay = !IsReply<Last>::value;
  static constexpr std::size_t arity = oneWay ? sizeof...(A) : sizeof...(A) - 1;
  template <std::size_t I>
  using Arg = std::tuple_element_t<I, All>;
};

// One address per method: how proxies find their table entry.
template <auto M>
inline constexpr char kMethodTag = 0;

}  // namespace protocol_detail

// One method of protocol P: its spec (the data the IPC layer checks) and how an
// incoming call reaches the exported object.
template <class P>
struct MethodEntry {
  platform::MethodSpec spec;
  const void* tag = nullptr;
  void (*dispatch)(P& object, std::vector<platform::Value>&& arguments, platform::PendingReply&& reply) = nullptr;
};

template <auto M>
auto describe(std::string wireName, std::vector<std::string> argumentNames,
              platform::Access access = platform::Access::anyPeer) {
  using Traits = protocol_detail::MethodTraits<decltype(M)>;
  using P = typename Traits::Protocol;
  if (argumentNames.size() != Traits::arity) {
    throw std::logic_error("protocol table: " + wireName + " names " + std::to_string(argumentNames.size()) +
                           " arguments, its declaration has " + std::to_string(Traits::arity));
  }
  MethodEntry<P> entry;
  entry.spec.name = std::move(wireName);
  entry.spec.oneWay = Traits::oneWay;
  entry.spec.access = access;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (entry.spec.arguments.push_back(
         protocol_detail::argSpec<typename Traits::template Arg<I>>(std::move(argumentNames[I]))),
     ...);
  }(std::make_index_sequence<Traits::arity>{});
  if constexpr (!Traits::oneWay) {
    entry.spec.reply = protocol_detail::ReplyTraits<typename Traits::Last>::specs();
  }
  entry.tag = &protocol_detail::kMethodTag<M>;
  entry.dispatch = [](P& object, std::vector<platform::Value>&& args, platform::PendingReply&& pending) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      if constexpr (Traits::oneWay) {
        (object.*M)(protocol_detail::WireType<typename Traits::template Arg<I>>::from(std::move(args[I]))...);
      } else {
        (object.*M)(protocol_detail::WireType<typename Traits::template Arg<I>>::from(std::move(args[I]))...,
                    protocol_detail::ReplyTraits<typename Traits::Last>::forPending(std::move(pending)));
      }
    }(std::make_index_sequence<Traits::arity>{});
  };
  return entry;
}

// The method table of protocol P, built once. Immutable; any thread.
template <class P>
class ProtocolTable {
 public:
  using Protocol = P;

  ProtocolTable(std::string name, std::vector<MethodEntry<P>> entries) : entries_(std::move(entries)) {
    interface_.name = std::move(name);
    for (const auto& e : entries_) {
      if (interface_.find(e.spec.name)) throw std::logic_error("protocol table: duplicate method " + e.spec.name);
      interface_.methods.push_back(e.spec);
    }
  }

  // The interface as data: what a message of each method must look like.
  const platform::InterfaceSpec& interface() const { return interface_; }
  const std::vector<MethodEntry<P>>& entries() const { return entries_; }

  const MethodEntry<P>* find(std::string_view wireName) const {
    for (const auto& e : entries_) {
      if (e.spec.name == wireName) return &e;
    }
    return nullptr;
  }
  // The entry of a method of interface(); null for a spec of another table.
  const MethodEntry<P>* find(const platform::MethodSpec* spec) const {
    const auto& methods = interface_.methods;
    if (methods.empty() || spec < methods.data() || spec >= methods.data() + methods.size()) return nullptr;
    return &entries_[static_cast<std::size_t>(spec - methods.data())];
  }
  const MethodEntry<P>& entry(const void* tag) const {
    for (const auto& e : entries_) {
      if (e.tag == tag) return e;
    }
    throw std::logic_error("protocol table: a method of " + interface_.name + " is missing from its table");
  }

 private:
  std::vector<MethodEntry<P>> entries_;
  platform::InterfaceSpec interface_;
};

namespace protocol_detail {

// Why a call is turned away before it reaches the exported object; nullopt to let it in.
std::optional<SharedError> admissionError(const platform::MethodSpec* spec, const platform::IncomingCall& call);

// Marks the connection whose call this thread hands to an exported object, for as long
// as the object's method runs.
class CallingConnectionScope {
 public:
  explicit CallingConnectionScope(const platform::Connection* connection);
  ~CallingConnectionScope();
  CallingConnectionScope(const CallingConnectionScope&) = delete;
  CallingConnectionScope& operator=(const CallingConnectionScope&) = delete;

 private:
  const platform::Connection* previous_;
};

}  // namespace protocol_detail

// Inside an exported object's method, on the thread that called it: the connection the
// call came in on (so the object can tell which client started what). Null elsewhere,
// and on any other thread or task the method hands its work to.
const platform::Connection* callingConnection();

// The exported object of a listener: checks every incoming message against P's table
// (known method, one-way or not as declared, arguments of the declared shape, the
// caller allowed) and only then calls the object. A rejected call gets an error reply
// (SharedError::invalidParameter naming the method and the problem) and never reaches
// the object; a rejected one-way message is dropped. Runs on the connections' threads.
template <class P>
class ExportedProtocol final : public platform::IncomingHandler {
 public:
  explicit ExportedProtocol(std::shared_ptr<P> object) : object_(std::move(object)) {}

  void handle(platform::IncomingCall&& call) override {
    // The connection has matched the method against interface() already (unless the
    // call came through another object).
    const MethodEntry<P>* entry = P::table().find(call.spec);
    if (!entry) entry = P::table().find(call.method);
    if (auto refusal = protocol_detail::admissionError(entry ? &entry->spec : nullptr, call)) {
      if (!call.oneWay) call.reply.fail(toIpcError(refusal->nsError()));
      return;
    }
    protocol_detail::CallingConnectionScope caller(call.connection.get());
    entry->dispatch(*object_, std::move(call.arguments), std::move(call.reply));
  }

  const platform::InterfaceSpec* interface() const override { return &P::table().interface(); }

 private:
  std::shared_ptr<P> object_;
};

// The one object a listener exports to all its connections: `object` implements one of
// the protocols (the protocol is found through its table).
template <class T>
std::shared_ptr<platform::IncomingHandler> exportedObject(std::shared_ptr<T> object) {
  using P = typename std::remove_cvref_t<decltype(T::table())>::Protocol;
  return std::make_shared<ExportedProtocol<P>>(std::shared_ptr<P>(std::move(object)));
}

// Base of the client proxies: sends P's methods over one connection. Each proxy method
// is one line, call<&P::method>(std::move(reply), arguments...). The reply handler runs
// on the connection's thread (or on the calling thread when the call fails before it is
// sent). Any thread.
template <class P>
class RemoteProxy {
 public:
  explicit RemoteProxy(std::shared_ptr<platform::Connection> connection) : connection_(std::move(connection)) {}
  const std::shared_ptr<platform::Connection>& connection() const { return connection_; }

 protected:
  template <auto M, class R, class... A>
  void call(R reply, A&&... args) const {
    using Traits = protocol_detail::MethodTraits<decltype(M)>;
    static_assert(!Traits::oneWay && sizeof...(A) == Traits::arity);
    const auto values = wireValues<M>(std::forward<A>(args)...);
    connection_->call(entry<M>().spec, values, [reply = std::move(reply)](platform::CallResult&& result) {
      protocol_detail::ReplyTraits<R>::deliver(reply, result);
    });
  }

  template <auto M, class... A>
  void send(A&&... args) const {
    using Traits = protocol_detail::MethodTraits<decltype(M)>;
    static_assert(Traits::oneWay && sizeof...(A) == Traits::arity);
    connection_->send(entry<M>().spec, wireValues<M>(std::forward<A>(args)...));
  }

 private:
  // The arguments as wire values, on the stack: the connection encodes them before the
  // call returns.
  template <auto M, class... A>
  static std::array<platform::Value, sizeof...(A)> wireValues(A&&... args) {
    using Traits = protocol_detail::MethodTraits<decltype(M)>;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<platform::Value, sizeof...(A)>{
          protocol_detail::WireType<typename Traits::template Arg<I>>::to(std::forward<A>(args))...};
    }(std::index_sequence_for<A...>{});
  }

  template <auto M>
  static const MethodEntry<P>& entry() {
    static const MethodEntry<P>& found = P::table().entry(&protocol_detail::kMethodTag<M>);
    return found;
  }

  std::shared_ptr<platform::Connection> connection_;
};

namespace protocol_detail {

template <class... T>
struct AwaitResult {
  using type = std::tuple<T...>;
};
template <class T>
struct AwaitResult<T> {
  using type = T;
};
template <>
struct AwaitResult<> {
  using type = void;
};

}  // namespace protocol_detail

// Sends a call from a coroutine: `send` gets a Reply and passes it to a proxy method;
// the coroutine resumes on its own executor with the reply's value (void, one value, or
// a tuple of several) or throws RemoteError carrying the error object. Bind `send` to a
// named local first (g++ 12 destroys a capturing lambda written inside co_await twice):
//
//   auto push = [&](Reply<std::optional<Data>> r) { nexilo.pushAudioRaw(id, pcm, last, ms, std::move(r)); };
//   std::optional<Data> results = co_await awaitReply<std::optional<Data>>(push);
template <class... T, class F>
awaitable<typename protocol_detail::AwaitResult<T...>::type> awaitReply(F send) {
  using Result = typename protocol_detail::AwaitResult<T...>::type;
  auto box = std::make_shared<OnceBox<Result>>();
  send(Reply<T...>([box](T... values, std::optional<ErrorObject> error) {
    if (error) {
      box->fail(std::make_exception_ptr(RemoteError(std::move(*error))));
    } else if constexpr (sizeof...(T) == 0) {
      box->resume();
    } else if constexpr (sizeof...(T) == 1) {
      box->resume(std::move(values)...);
    } else {
      box->resume(std::make_tuple(std::move(values)...));
    }
  }));
  co_return co_await box->wait();
}

}  // namespace parlix
