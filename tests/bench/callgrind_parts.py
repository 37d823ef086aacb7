#!/usr/bin/env python3
# Host instructions per code byte of a whole download, by part of the
# program, from a callgrind profile of flx:
#
#   cd "$(mktemp -d)" && printf 'AT&F\r\n' > nvk.cfg &&
#   FLX_REPORT=r FLX_NO_TERMINAL=1 FLX_PACING=max valgrind --tool=callgrind \
#       --callgrind-out-file=cg.out /path/to/build/flx /q /b=115200 </dev/null
#   tests/bench/callgrind_parts.py cg.out [code bytes, 319998 by default]
#
# Each function's own instructions (not those of what it calls) go to the
# part its source file belongs to; inlined code counts where it was written.
import sys,re,subprocess,collections
out=subprocess.run(['callgrind_annotate','--inclusive=no','--threshold=100','--auto=no',sys.argv[1]],capture_output=True,text=True).stdout
nbytes=float(sys.argv[2]) if len(sys.argv)>2 else 319998
mt=re.search(r'([\d,]+) \(100.0%\)\s+PROGRAM TOTALS',out); total=int(mt.group(1).replace(',',''))
pc={'clock','machine','uart','pic','line','io_bus','timer','keyboard','screen','cost_model','bios_cpu','event_queue','port_table','small_ring'}
parts=collections.Counter()
for line in out.splitlines():
    m=re.match(r'\s*([\d,]+)\s+\([\s\d.]+%\)\s+(.*)',line)
    if not m or 'PROGRAM TOTALS' in line: continue
    n=int(m.group(1).replace(',','')); rest=m.group(2)
    f=rest.split(':')[0]; base=f.split('/')[-1]; stem=base.split('.')[0]
    if 'malloc' in f or 'operator new' in rest or 'operator delete' in rest: p='malloc/free'
    elif 'stl_tree' in f or '_Rb_tree' in rest: p='std::map'
    elif 'std_function' in f: p='std::function'
    elif 'deque' in f: p='std::deque'
    elif 'stl_bvector' in f: p='std::vector<bool>'
    elif '/host/pc/' in f or (stem in pc and base.endswith(('.h','.cpp'))): p='pc/'+stem
    elif stem=='platform_types': p='shared_access inline (platform_types.h)'
    elif 'bios_dos' in f or stem=='platform': p='bios_dos/platform'
    elif f.startswith('sim/') or stem in ('modem','monitor'): p='sim/'+stem
    elif 'src/protocol' in f or 'src/drivers' in f or 'src/frontend' in f or 'src/payload' in f or stem in ('serial','stages','crc16','validate','handshake','ticks','console','messages','config_file','keyboard_lock'): p='FLX code'
    elif stem in ('ihex','raw_reader') or f.startswith('tools'): p='tools/ihex'
    elif f.startswith('/usr/include'): p='std inline (other)'
    else: p='other'
    parts[p]+=n
print("total %d Ir, %.0f per code byte (%d code bytes)"%(total,total/nbytes,nbytes))
for p,n in parts.most_common(): print("%8.0f  %5.1f%%  %s"%(n/nbytes,100.0*n/total,p))
