import 'package:blog/model/status.dart';
import 'package:blog/model/tag.dart';
import 'package:blog/model/user.dart';

class Post {
  String title;
  double? score;
  List<List<Tag>> tag_grid;
  Status? status;
  Set<int>? ids;
  Map<String, Tag> by_lang;
  Map<String, int> counts;
  User? author;
  String? note;

  Post({
    required this.title,
    this.score,
    required this.tag_grid,
    this.status,
    this.ids,
    required this.by_lang,
    required this.counts,
    this.author,
    this.note,
  });

  Post copyWith({
    String? title,
    double? score,
    List<List<Tag>>? tag_grid,
    Status? status,
    Set<int>? ids,
    Map<String, Tag>? by_lang,
    Map<String, int>? counts,
    User? author,
    String? note,
  }) {
    return Post(
      title: title ?? this.title,
      score: score ?? this.score,
      tag_grid: tag_grid ?? this.tag_grid,
      status: status ?? this.status,
      ids: ids ?? this.ids,
      by_lang: by_lang ?? this.by_lang,
      counts: counts ?? this.counts,
      author: author ?? this.author,
      note: note ?? this.note,
    );
  }

  factory Post.fromJson(Map<String, dynamic> json) {
    return Post(
      title: json['title'],
      score: json['score'] == null ? null : (json['score'] as num).toDouble(),
      tag_grid: (json['tag_grid'] as List).map((i) => (i as List).map((i) => Tag.fromJson(i)).toList()).toList(),
      status: json['status'] == null ? null : Status.values.byName(json['status']),
      ids: json['ids'] == null ? null : Set<int>.from(json['ids']),
      by_lang: (json['by_lang'] as Map<String, dynamic>).map((k, v) => MapEntry(k, Tag.fromJson(v))),
      counts: Map<String, int>.from(json['counts']),
      author: json['author'] == null ? null : User.fromJson(json['author']),
      note: json['note'],
    );
  }

  Map<String, dynamic> toJson() {
    return {
      'title': title,
      'score': score,
      'tag_grid': tag_grid.map((i) => i.map((i) => i.toJson()).toList()).toList(),
      'status': status?.name,
      'ids': ids?.toList(),
      'by_lang': by_lang.map((k, v) => MapEntry(k, v.toJson())),
      'counts': counts,
      'author': author?.toJson(),
      'note': note,
    };
  }

  static List<Post> fromJsonList(List<dynamic> json) {
    return json.map((item) => Post.fromJson(item)).toList();
  }
}
