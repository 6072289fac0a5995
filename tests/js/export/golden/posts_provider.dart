import 'package:blog/utils/print_helper.dart';
import 'package:blog/utils.dart' as utils;
import 'package:riverpod_annotation/riverpod_annotation.dart';
import 'package:blog/model/post.dart';

part 'posts.g.dart';

@Riverpod(keepAlive: true)
class PostsNotifier extends _$PostsNotifier {
  @override
  FutureOr<List<Post>?> build() async {
    return fetchPosts();
  }

  Future<List<Post>?> fetchPosts() async {
    final response = await utils.CustomHttp.get(
      endpoint: '/posts',
      headers: {
        'Authorization': 'Bearer abc',
      },
      queries: {
        'limit': 20,
        'q': "abc",
      },
    );

    if (!response.ok) {
      printLine('Api endpoint error : ${response.status_code} : ${response.error}');
      return null;
    }

    return Post.fromJsonList(response.data as List);
  }

  Future<Post?> createPost() async {
    final response = await utils.CustomHttp.post(
      endpoint: '/posts',
      version: 2,
      headers: {
        'X-Note': 'it\'s',
      },
      body: {
        'title': 'Hi',
        'tags': [
          'a',
          1,
        ],
        'draft': false,
      },
    );

    if (!response.ok) {
      printLine('Api endpoint error : ${response.status_code} : ${response.error}');
      return null;
    }

    return Post.fromJson(response.data);
  }

  Future<List<dynamic>?> raw() async {
    final response = await utils.CustomHttp.delete(
      endpoint: '/',
    );

    if (!response.ok) {
      printLine('Api endpoint error : ${response.status_code} : ${response.error}');
      return null;
    }

    return response.data as List;
  }

  Future<dynamic> one() async {
    final response = await utils.CustomHttp.get(
      endpoint: '/posts/:id',
      version: 3,
    );

    if (!response.ok) {
      printLine('Api endpoint error : ${response.status_code} : ${response.error}');
      return null;
    }

    return response.data;
  }
}
