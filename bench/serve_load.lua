-- wrk's script for `scripts/bench serve`: POSTs documents to one path, each
-- connection taking them in turn, and stops each thread after its share of
-- the requests (the run is bounded by wrk's -d as well).
--
--   wrk ... URL -- PATH LIMIT FILE...
--
-- PATH is the request's path and query ("/convert?format=json"), LIMIT the
-- responses one thread waits for before it stops (0: only -d bounds the run).
-- At the end one line for the bench script: the requests, the time, the
-- latency percentiles (microseconds), the answers other than 200.
local bodies = {}
local path = "/"
local limit = 0
local answered = 0
local next_body = 0

function init(args)
  path = args[1] or "/"
  limit = tonumber(args[2]) or 0
  -- One body per file named after the limit; the loop ends with the arguments.
  for i = 3, #args do
    local f = assert(io.open(args[i], "rb"))
    bodies[#bodies + 1] = f:read("*a")
    f:close()
  end
  assert(#bodies > 0, "serve_load.lua: no documents")
end

function request()
  next_body = next_body % #bodies + 1
  return wrk.format("POST", path, {["Content-Type"] = "application/octet-stream"}, bodies[next_body])
end

function response(status, headers, body)
  answered = answered + 1
  if limit > 0 and answered >= limit then
    wrk.thread:stop()
  end
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("SERVE_LOAD requests=%d duration_us=%d p50_us=%d p99_us=%d max_us=%d " ..
                         "non200=%d connect=%d read=%d write=%d timeout=%d\n",
                         summary.requests, summary.duration, latency:percentile(50),
                         latency:percentile(99), latency.max, e.status, e.connect, e.read,
                         e.write, e.timeout))
end
