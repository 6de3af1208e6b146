-- wrk's script for the tile server comparison (bench/serve_compare.py):
--   wrk ... -s tile_load.lua URL -- PATHS MODE THREADS
-- PATHS is a file of request paths, one a line; THREADS is wrk's -t. MODE:
--   random  a path drawn at random for each request (seeded per thread)
--   cycle   the paths in turn, each thread starting at its own place
-- done() prints one JSON line: requests, seconds, errors, non-200 answers
-- and latency percentiles in milliseconds.
local threads = {}
local next_id = 0

function setup(thread)
  thread:set("id", next_id)
  next_id = next_id + 1
  table.insert(threads, thread)
end

function init(args)
  paths = {}
  for line in io.lines(args[1]) do paths[#paths + 1] = line end
  mode = args[2]
  count = tonumber(args[3])
  position = id
  bad = 0
  math.randomseed(id * 7919 + 17)
end

function request()
  local path
  if mode == "random" then
    path = paths[math.random(#paths)]
  else
    position = position % #paths + 1
    path = paths[position]
  end
  return wrk.format("GET", path, {["Host"] = "127.0.0.1"})
end

function response(status, headers, body)
  if status ~= 200 then bad = bad + 1 end
end

function done(summary, latency, requests)
  local bad_total = 0
  for _, thread in ipairs(threads) do bad_total = bad_total + (thread:get("bad") or 0) end
  local errors = summary.errors
  io.write(string.format(
    '{"requests": %d, "seconds": %.4f, "errors": %d, "non200": %d, ' ..
    '"p50": %.3f, "p90": %.3f, "p99": %.3f, "max": %.3f}\n',
    summary.requests, summary.duration / 1e6,
    errors.connect + errors.read + errors.write + errors.timeout, bad_total,
    latency:percentile(50) / 1000, latency:percentile(90) / 1000,
    latency:percentile(99) / 1000, latency.max / 1000))
end
