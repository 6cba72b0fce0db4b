/*
 * Holds the look and the behaviour of a run's page as two raw string literals, which the page
 * writer copies unescaped into a style and a script element. They meet the generated HTML through
 * class names, ids and data attributes: the script sets classes such as "open", "at" and those
 * beginning with "hide-", and the style gives them their effect. Since the text goes in as it
 * stands, neither literal may contain the closing tag of its element, nor its own raw string
 * delimiter after a closing parenthesis.
 */
#include "page_assets.hpp"

namespace trace {

// Classes beginning with "k-" belong to arrows, those with "m-" to marks, and each filter's
// "hide-" class on the diagram hides its group, including rows drawn later. A closed fold hides
// its body until it has the class "open". The failed coordinator's bar is filled from the pattern
// with id "hatch", which the diagram's defs have to supply. The lane titles are sticky and need
// their solid background and z-index to cover rows scrolling beneath, while the panel's higher
// z-index keeps it above them. The white stroke painted under labels keeps them readable across
// lines.
const char* const kPageStyle = R"CSS(
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",Helvetica,Arial,sans-serif;margin:16px;color:#1d1d1f;background:#fff}
h1{font-size:20px;margin:0 0 8px}
h2{font-size:16px;margin:16px 0 6px}
table.report{border-collapse:collapse;margin:8px 0 12px}
table.report th,table.report td{text-align:left;vertical-align:top;padding:2px 10px;border-bottom:1px solid #e4e4e8}
table.report th{font-weight:600;white-space:nowrap;color:#444}
table.report tr.warn td{color:#b00020;font-weight:600}
p.note{background:#fff6d6;border:1px solid #e8c95a;padding:6px 10px;max-width:70em}
.legend span{display:inline-block;margin-right:14px}
.legend i{display:inline-block;width:22px;height:4px;vertical-align:middle;margin-right:4px}
.legend dl{margin:6px 0;max-width:70em}.legend dt{font-weight:600;color:#c4001d}.legend dd{margin:0 0 4px 16px}
#controls,#stepper{margin:6px 0}
#controls label{margin-right:12px;white-space:nowrap}
#stepper button{font:inherit;margin-right:4px}
#stepper kbd{font-size:11px;border:1px solid #bbb;border-radius:3px;padding:0 3px;background:#f6f6f8}
#story{border:2px solid #e000e0;padding:6px 12px;margin:8px 0;max-width:80em}
#story code{white-space:pre-wrap;word-break:break-all}
#story li{cursor:pointer}
#story .broke{color:#ff2a00;font-weight:600}
#diagram{position:relative}
#diagram svg{display:block}
#diagram svg.seg{overflow:visible}
#diagram .heads{position:sticky;top:0;z-index:2;background:#fff;border-bottom:1px solid #ddd}
svg text{font:12px system-ui,Helvetica,Arial,sans-serif}
.heads .lane text{font-weight:600;font-size:13px}
line.lane{stroke:#9a9aa5;stroke-width:1.2}
line.lane.down{stroke:#c4001d;stroke-dasharray:3 5;stroke-width:1.5}
.clock{fill:#666;font-size:11px}
.tick{stroke:#eeeef2}
.stretch{fill:#f2b84b;opacity:.85}
.stretch.down{fill:url(#hatch);opacity:1}
.msg line{stroke-width:1.6}
.msg.lost line{stroke-dasharray:5 4}
.msg text{font-size:11px;font-weight:600}
.k-elect line{stroke:#1f5fd6}.k-elect text{fill:#1f5fd6}
.k-ack line{stroke:#d46a00}.k-ack text{fill:#d46a00}
.k-victory line{stroke:#138a36}.k-victory text{fill:#138a36}
.k-sync line{stroke:#a4a4ad;stroke-width:1}.k-sync text{fill:#8a8a93;font-weight:400}
.mark text,.msg text{paint-order:stroke;stroke:#fff;stroke-width:3px;stroke-linejoin:round}
.mark text{font-size:11px}
.mark .g{font-size:13px;font-weight:700}
.m-fail .g,.m-fail text{fill:#c4001d}
.m-detect .g{fill:#d46a00}.m-detect circle{fill:#ffe2bf;stroke:#d46a00}
.m-follow .g,.m-follow text{fill:#00798c}
.m-election .g,.m-election text{fill:#5a3fc0}
.m-role .g,.m-role text{fill:#9a6700}
.m-stop circle{fill:#8e44ad}.m-stop text{fill:#8e44ad}
.m-sync line{stroke:#8a8a93;stroke-width:3}.m-sync text{fill:#8a8a93}
.hide-elect .k-elect,.hide-ack .k-ack,.hide-victory .k-victory,.hide-sync .k-sync,.hide-sync .m-sync,
.hide-stop .m-stop,.hide-fail .m-fail,.hide-detect .m-detect,.hide-follow .m-follow,.hide-election .m-election,
.hide-role .m-role{display:none}
.fold{cursor:pointer;background:#f4f4f8}
.fold .fold-text{fill:#555;font-style:italic}
.fold .fold-body{display:none;cursor:auto;background:#fff}
.fold.open .fold-body{display:block}
.story.departure line{stroke:#e000e0;stroke-width:2;stroke-dasharray:7 3}
.story.departure text{fill:#e000e0;font-weight:700}
.story.broke line{stroke:#ff2a00;stroke-width:4}
.story.broke text{fill:#ff2a00;font-weight:700}
.step.at{filter:drop-shadow(0 0 2px #0a84ff) drop-shadow(0 0 2px #0a84ff)}
.fold.at{outline:3px solid #0a84ff}
#panel{position:fixed;right:8px;bottom:8px;width:380px;max-height:48vh;overflow:auto;background:#fffffff2;
border:1px solid #888;box-shadow:0 2px 8px #0003;padding:6px 8px;font-size:12px;z-index:3}
#panel table{border-collapse:collapse;width:100%}
#panel td,#panel th{text-align:left;padding:1px 4px;border-bottom:1px solid #eee;white-space:nowrap}
#panel .DOWN{color:#c4001d;font-weight:600}#panel .coordinator{color:#9a6700;font-weight:600}
#panel .inferred{color:#777;font-style:italic}
#at-line{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:11px;white-space:pre-wrap;word-break:break-all;margin:4px 0}
#at-story{color:#e000e0;font-weight:600}
table.end td.DOWN{color:#c4001d}
)CSS";

// showAt() applies changes forward from where it stopped; going back resets to the start and
// replays. steps() is collected anew on each move, because opening a fold or drawing a chunk
// changes the list; if the cursor's element has left it, move() carries on from the first step at
// or after its entry. Home and End are moves of a billion steps, clamped to the ends. goTo() draws
// a chunk that may hold the entry, then searches again; each pass takes the class "lazy" off one
// chunk, so the loop ends. Folds inside a chunk get their handlers when it is drawn.
const char* const kPageScript = R"JS(
(function(){
  var data=JSON.parse(document.getElementById('run-data').textContent);
  var diagram=document.getElementById('diagram');
  var controls=document.getElementById('controls');
  var stepper=document.getElementById('stepper');
  var panel=document.getElementById('panel');
  if(!diagram)return;
  [controls,stepper,panel].forEach(function(e){if(e)e.hidden=false;});

  // Filters and the highlighted node, as rules that also hold for rows a fold shows later.
  var focusStyle=document.createElement('style');
  document.head.appendChild(focusStyle);
  controls.querySelectorAll('input[data-hide]').forEach(function(cb){
    cb.addEventListener('change',function(){diagram.classList.toggle('hide-'+cb.dataset.hide,!cb.checked);});
  });
  document.getElementById('focus').addEventListener('change',function(e){
    var v=e.target.value;
    focusStyle.textContent=v===''?'':'#diagram .step:not([data-node="'+v+'"]):not([data-from="'+v+'"]):not([data-to="'+v+'"]){opacity:.12}';
  });

  // What each node shows, replayed change by change up to an entry.
  var index={};data.nodes.forEach(function(id,i){index[id]=i;});
  var shown,applied;
  function reset(){
    shown=data.nodes.map(function(){return {state:0,role:0,names:-1,known:1,rule:0};});
    applied=0;
  }
  function showAt(entry){
    if(applied>0&&data.changes[applied-1][0]>entry)reset();
    for(;applied<data.changes.length&&data.changes[applied][0]<=entry;applied++){
      var c=data.changes[applied],v=shown[index[c[1]]];
      if(c[2]===0)v.state=c[3];else if(c[2]===1)v.role=c[3];else{v.names=c[3];v.known=c[4];v.rule=c[5];}
    }
  }
  function namesText(v){
    var t='names '+(v.names<0?'?':v.names);
    if(!v.known)t+=(v.names<0?' (not shown, after ':' (inferred from ')+data.rules[v.rule]+')';
    return t;
  }
  function render(entry,el){
    showAt(entry);
    var rows='';
    data.lanes.forEach(function(id){
      var v=shown[index[id]],st=data.states[v.state],ro=data.roles[v.role];
      rows+='<tr data-node="'+id+'"><th>node '+id+'</th><td class="state '+st+'">'+st+'</td><td class="role '+ro+'">'+ro+
        '</td><td class="names'+(v.known?'':' inferred')+'">'+namesText(v)+'</td></tr>';
    });
    document.getElementById('state').innerHTML=rows;
    var title=el&&el.querySelector(':scope > title');
    document.getElementById('at-line').textContent=title?title.textContent.split('\n').slice(1).join('\n'):
      el&&el.classList.contains('fold')?el.title:'';
    document.getElementById('at-entry').textContent=el?'entry '+entry+' of '+data.entries:'at start-up';
    var here=(data.marks||[]).filter(function(d){return d[0]===entry;}).map(function(d){return d[1];});
    document.getElementById('at-story').textContent=here.join('; ');
  }

  // Chunks of a long run are drawn once they come near the view, or the cursor.
  function draw(lazy){
    if(!lazy.classList.contains('lazy'))return;
    lazy.classList.remove('lazy');
    lazy.style.height='';
    var t=document.createElement('template');
    t.innerHTML=lazy.querySelector('script').textContent;
    lazy.appendChild(t.content);
    lazy.querySelectorAll('.fold').forEach(foldable);
  }
  if('IntersectionObserver' in window){
    var near=new IntersectionObserver(function(seen){
      seen.forEach(function(e){if(e.isIntersecting){near.unobserve(e.target);draw(e.target);}});
    },{rootMargin:'1500px 0px'});
    diagram.querySelectorAll('.lazy').forEach(function(l){near.observe(l);});
  }

  // The steps: every row that shows, a closed fold or a chunk not yet drawn as one.
  function steps(){return Array.prototype.slice.call(diagram.querySelectorAll('.step,.fold:not(.open),.lazy'));}
  var at=null;
  function entryOf(el){return Number(el.dataset.entry);}
  function place(el){
    if(el&&el.classList.contains('lazy')){draw(el);el=el.querySelector('.step,.fold')||el;}
    if(at)at.classList.remove('at');
    at=el;
    if(el){el.classList.add('at');el.scrollIntoView({block:'center',inline:'nearest'});}
    render(el?entryOf(el):0,el);
  }
  function move(by){
    var s=steps(),i=at?s.indexOf(at):-1;
    if(i<0&&at)i=s.findIndex(function(e){return entryOf(e)>=entryOf(at);});
    var j=Math.max(0,Math.min(s.length-1,i+by));
    if(s.length)place(s[j]);
  }
  function goTo(entry){
    var el;
    do{
      var s=steps(),i=s.findIndex(function(e){return entryOf(e)>=entry;});
      // A chunk not yet drawn may hold the entry: the step before it.
      if(i>0&&s[i-1].classList.contains('lazy')&&entryOf(s[i])>entry)i--;
      else if(i<0&&s.length&&s[s.length-1].classList.contains('lazy'))i=s.length-1;
      el=s[i];
      if(el&&el.classList.contains('lazy'))draw(el);else break;
    }while(true);
    if(el)place(el);
  }
  function jump(list){
    var here=at?entryOf(at):-1;
    var next=list.find(function(e){return e>here;});
    if(next!==undefined)goTo(next);
  }
  function openFold(f){
    if(!f.querySelector('.fold-body')){
      var body=document.createElement('div');
      body.className='fold-body';
      body.appendChild(f.querySelector('template').content.cloneNode(true));
      body.addEventListener('click',function(e){e.stopPropagation();});
      f.appendChild(body);
    }
    f.classList.add('open');
    if(at===f){var first=f.querySelector('.step');if(first)place(first);}
  }
  function foldable(f){
    f.addEventListener('click',function(){openFold(f);});
    f.addEventListener('keydown',function(e){if(e.key==='Enter'||e.key===' '){e.preventDefault();openFold(f);}});
  }
  diagram.querySelectorAll('.fold').forEach(foldable);
  var actions={next:function(){move(1);},previous:function(){move(-1);},
    election:function(){jump(data.elections);},failure:function(){jump(data.failures);},
    role:function(){jump(data.role_changes);},first:function(){move(-1e9);},last:function(){move(1e9);}};
  stepper.querySelectorAll('button[data-do]').forEach(function(b){
    b.addEventListener('click',function(){actions[b.dataset.do]();});
  });
  var keys={ArrowRight:'next',ArrowLeft:'previous',n:'next',p:'previous',e:'election',f:'failure',r:'role',
    Home:'first',End:'last'};
  document.addEventListener('keydown',function(e){
    var t=e.target.tagName;
    if(e.altKey||e.ctrlKey||e.metaKey||t==='SELECT'||t==='INPUT')return;
    var a=keys[e.key];
    if(a){e.preventDefault();actions[a]();}
  });
  document.querySelectorAll('#story [data-entry]').forEach(function(li){
    li.addEventListener('click',function(){goTo(Number(li.dataset.entry));});
  });
  reset();
  render(0,null);
})();
)JS";

}  // namespace trace
